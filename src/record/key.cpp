#include "record/key.h"

#include "classlib/environment.h"

namespace quillmark {
namespace {

// A key text that is overwritten before its storage is given back, however
// its scope is left: only the keystream drawn from it outlives it.
class KeyText {
 public:
  KeyText() = default;
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;
  ~KeyText() {
    volatile char* bytes = m_text.empty() ? nullptr : &m_text[0];
    for (std::size_t i = 0; i < m_text.size(); ++i) bytes[i] = 0;
  }

  std::string& text() { return m_text; }

 private:
  std::string m_text;
};

}  // namespace

bool KeyFromEnvironment(std::string& key) { return ReadEnvironmentVariable(kKeyVariable, key); }

Keystream KeystreamFromEnvironment() {
  KeyText key;
  return KeystreamFor(KeyFromEnvironment(key.text()) ? key.text().c_str() : nullptr);
}

bool KeystreamFromKeyFile(const char* path, Keystream& keystream, KeyFileError& error) {
  KeyText key;
  if (!ReadKeyFile(path, key.text(), error)) return false;
  keystream = KeystreamFor(key.text().c_str());
  return true;
}

}  // namespace quillmark
