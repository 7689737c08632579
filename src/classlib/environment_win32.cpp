// The environment read from the process environment block, which sees what
// the host set with SetEnvironmentVariable; the C run-time's copy would not.
//
// The block holds UTF-16 text. A value is its UTF-8 bytes, the bytes the
// same text has in a Linux environment, so a key in QUILLMARK_KEY names the
// same records on both systems whatever the code pages are; a value of
// ASCII characters has the bytes it always had. The ANSI call would turn
// every character its code page lacks into '?', making many keys one.
#include <windows.h>

#include <string>

#include "classlib/environment.h"

namespace quillmark {
namespace {

bool IsHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends the UTF-8 form of `code`, a code point up to U+10FFFF. A lone
// surrogate, which no Linux text holds, is written in the same three-byte
// form as any other code point of its range, so that two keys that differ
// in one stay two keys.
void AppendUtf8(unsigned code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The UTF-8 bytes of the `length` UTF-16 units at `text`.
std::string Utf8Of(const wchar_t* text, std::size_t length) {
  std::string out;
  out.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) {
    unsigned code = static_cast<unsigned>(text[i]);
    const unsigned next = i + 1 < length ? static_cast<unsigned>(text[i + 1]) : 0;
    if (IsHighSurrogate(code) && IsLowSurrogate(next)) {
      code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    AppendUtf8(code, out);
  }
  return out;
}

}  // namespace

bool ReadEnvironmentVariable(const char* name, std::string& value) {
  // Names are ASCII, so each character is its UTF-16 unit.
  const std::wstring wideName(name, name + std::char_traits<char>::length(name));
  // The value can change between asking for its size and reading it: retry
  // until it fits.
  std::wstring wide(1, L'\0');
  for (;;) {
    const DWORD needed =
        GetEnvironmentVariableW(wideName.c_str(), &wide[0], static_cast<DWORD>(wide.size()));
    if (needed == 0) return false;  // unset or empty
    if (needed < wide.size()) {
      value = Utf8Of(wide.c_str(), needed);
      return true;
    }
    wide.assign(needed, L'\0');
  }
}

}  // namespace quillmark
