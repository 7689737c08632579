// A counted string of 8-bit characters, always followed by a terminating
// zero byte; the small subset of the platform string class that the
// cipher and the record code use. Copies are independent values.
#pragma once

#include <cstddef>
#include <string>

namespace quillmark {

class CString {
 public:
  CString() = default;
  // Takes the characters before the first zero byte; null gives "".
  CString(const char* text) { *this = text; }  // NOLINT(google-explicit-constructor)

  CString& operator=(const char* text) {
    if (text == nullptr) {
      m_data.clear();
    } else {
      m_data.assign(text);
    }
    return *this;
  }

  CString& operator+=(char ch) {
    m_data.push_back(ch);
    return *this;
  }

  int GetLength() const { return static_cast<int>(m_data.size()); }
  bool IsEmpty() const { return m_data.empty(); }
  char GetAt(int index) const { return m_data[static_cast<std::size_t>(index)]; }
  void SetAt(int index, char ch) { m_data[static_cast<std::size_t>(index)] = ch; }
  void Empty() { m_data.clear(); }
  // Overwrites the characters, then empties: for a key's text, which must
  // not stay in storage that is given back.
  void Wipe() {
    volatile char* bytes = m_data.empty() ? nullptr : &m_data[0];
    for (std::size_t i = 0; i < m_data.size(); ++i) bytes[i] = 0;
    m_data.clear();
  }

  // The characters followed by a zero byte.
  const char* GetString() const { return m_data.c_str(); }
  operator const char*() const { return m_data.c_str(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const CString& a, const CString& b) { return a.m_data == b.m_data; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }

 private:
  std::string m_data;
};

}  // namespace quillmark
