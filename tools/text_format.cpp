#include "text_format.h"

#include <cstdint>
#include <string>
#include <utility>

#include "record/utf8.h"

namespace quillmark::tool {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// What JSON and the line format put for a byte that starts no valid character.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The core's decoder, on a view: the line and JSON formats call a byte
// text only what the presence rule would read as UTF-8.
std::size_t Utf8SequenceAt(std::string_view bytes, std::uint32_t& codePoint) {
  return quillmark::Utf8SequenceAt(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                   codePoint);
}

// Writes the high four bits first, so 0x1B with the prefix "\\x" gives \x1b. ToHex passes an empty
// prefix to get the bare digits.
void AppendByteEscape(std::string& out, unsigned char byte, std::string_view prefix) {
  out += prefix;
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// Unicode's bidirectional controls: they reorder the text around them on
// the screen, so a name holding one can show as another name.
bool IsBidiControl(std::uint32_t codePoint) {
  return (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069) ||
         codePoint == 0x200E || codePoint == 0x200F;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t Utf8MarkAt(std::string_view bytes) {
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  return bytes.substr(0, kUtf8Mark.size()) == kUtf8Mark ? kUtf8Mark.size() : 0;
}

bool StartsWithUtf16Mark(std::string_view bytes) {
  const std::string_view start = bytes.substr(0, 2);
  return start == "\xFF\xFE" || start == "\xFE\xFF";
}

bool IsValidUtf8(std::string_view bytes) {
  std::uint32_t codePoint;
  while (!bytes.empty()) {
    const std::size_t length = Utf8SequenceAt(bytes, codePoint);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string EscapeForLine(std::string_view bytes, bool escapeQuote) {
  // Printable ASCII without a backslash (or a quote, when those are
  // escaped) stands as it is: most paths and texts, copied at once.
  bool plain = true;
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    plain = plain && byte >= 0x20 && byte < 0x7F && byte != '\\' && !(escapeQuote && byte == '"');
  }
  if (plain) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::uint32_t codePoint = 0;
    std::size_t length = Utf8SequenceAt(bytes, codePoint);
    const bool control =
        codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0) || IsBidiControl(codePoint);
    if (length == 0 || control) {
      // Escape the sequence byte by byte: a C1 control takes two bytes, a
      // bidirectional control three.
      if (length == 0) length = 1;
      for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        switch (byte) {
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          default: AppendByteEscape(out, byte, "\\x");
        }
      }
    } else if (codePoint == '\\') {
      out += "\\\\";
    } else if (codePoint == '"' && escapeQuote) {
      out += "\\\"";
    } else {
      out.append(bytes.data(), length);
    }
    bytes.remove_prefix(length);
  }
  return out;
}

std::string ToHex(std::string_view bytes, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += separator;
    AppendByteEscape(out, static_cast<unsigned char>(bytes[i]), "");
  }
  return out;
}

bool AreHexDigits(std::string_view digits) {
  for (const char c : digits) {
    if (c != ' ' && HexValue(c) < 0) return false;
  }
  return true;
}

std::optional<std::string> ParseHex(std::string_view digits) {
  std::string out;
  std::size_t i = 0;
  while (i < digits.size()) {
    if (digits[i] == ' ') {
      ++i;
      continue;
    }
    // A lone last digit is refused. A space inside a pair is refused too, since HexValue gives -1
    // for it: "4a 4b" parses, "4 a" does not. Empty or all-space input gives an empty string, not
    // nullopt.
    if (i + 1 >= digits.size()) return std::nullopt;
    const int high = HexValue(digits[i]);
    const int low = HexValue(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    std::uint32_t codePoint = 0;
    const std::size_t length = Utf8SequenceAt(bytes, codePoint);
    if (length == 0) {
      out += kReplacementCharacter;
      bytes.remove_prefix(1);
      continue;
    }
    switch (codePoint) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (codePoint < 0x20 || codePoint == 0x7F) {
          AppendByteEscape(out, static_cast<unsigned char>(codePoint), "\\u00");
        } else if ((codePoint >= 0x80 && codePoint < 0xA0) || IsBidiControl(codePoint)) {
          // As the line format escapes them: a C1 control or one that
          // reorders the text shows as its number, and reads back the same.
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(codePoint >> shift) & 0xF];
        } else {
          out.append(bytes.data(), length);
        }
    }
    bytes.remove_prefix(length);
  }
  out += '"';
  return out;
}

void JsonObject::Key(const char* name) {
  // The string starts as "{", so a size above 1 means a member is already there and needs a comma
  // after it. The name is written unescaped and must hold no quote, backslash or control
  // character.
  if (m_out.size() > 1) m_out += ',';
  m_out += '"';
  m_out += name;
  m_out += "\":";
}

void JsonObject::Text(const char* name, std::string_view bytes) {
  Key(name);
  m_out += JsonString(bytes);
  // The replacement character loses the original byte, so the hex member keeps it: a lone FF under
  // "path" adds "path_hex":"ff".
  if (!IsValidUtf8(bytes)) {
    m_out += ",\"";
    m_out += name;
    m_out += "_hex\":\"";
    m_out += ToHex(bytes);
    m_out += '"';
  }
}

void JsonObject::Number(const char* name, std::int64_t value) {
  Key(name);
  m_out += std::to_string(value);
}

void JsonObject::Bool(const char* name, bool value) {
  Key(name);
  m_out += value ? "true" : "false";
}

// Callable only on an rvalue, because it moves the string out and leaves the object unfit for more
// members.
std::string JsonObject::Finish() && {
  m_out += '}';
  return std::move(m_out);
}

}  // namespace quillmark::tool
