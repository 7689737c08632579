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

KeyUse KeyUseOf(std::string_view key) {
  KeyUse use;
  use.length = key.size();
  if (key.empty()) return use;
  use.unusedBytes = key.size() > kKeyBytesUsed ? key.size() - kKeyBytesUsed : 0;
  constexpr std::size_t kGroup = 4;
  // Which of the 12 loaded positions a later byte of 0x80 or above hides.
  bool hidden[kKeyBytesUsed] = {};
  for (std::size_t group = 0; group < kKeyBytesUsed; group += kGroup) {
    for (std::size_t at = group + 1; at < group + kGroup; ++at) {
      if (static_cast<unsigned char>(key[at % key.size()]) >= 0x80) {
        for (std::size_t before = group; before < at; ++before) hidden[before] = true;
      }
    }
  }
  // A key byte counts when any of the positions it is repeated into shows.
  const std::size_t loaded = key.size() < kKeyBytesUsed ? key.size() : kKeyBytesUsed;
  for (std::size_t index = 0; index < loaded; ++index) {
    bool shows = false;
    for (std::size_t at = index; at < kKeyBytesUsed; at += key.size()) shows = shows || !hidden[at];
    if (!shows) ++use.maskedBytes;
  }
  return use;
}

bool KeyFromEnvironment(std::string& key) { return ReadEnvironmentVariable(kKeyVariable, key); }

Keystream KeystreamFromEnvironment(KeyUse* use) {
  KeyText key;
  const bool set = KeyFromEnvironment(key.text());
  if (use != nullptr) *use = set ? KeyUseOf(key.text()) : KeyUse{};
  return KeystreamFor(set ? key.text().c_str() : nullptr);
}

bool KeystreamFromKeyFile(const char* path, Keystream& keystream, KeyFileError& error, KeyUse* use) {
  KeyText key;
  if (!ReadKeyFile(path, key.text(), error)) return false;
  if (use != nullptr) *use = KeyUseOf(key.text());
  keystream = KeystreamFor(key.text().c_str());
  return true;
}

}  // namespace quillmark
