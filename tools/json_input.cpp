#include "json_input.h"

#include <cstdint>
#include <algorithm>
#include <map>
#include <new>
#include <optional>

#include "record/info_record.h"
#include "record/label_text.h"
#include "text_format.h"

namespace quillmark::tool {
namespace {

// Bytes read from the input at a time.
constexpr std::size_t kChunkSize = std::size_t{64} * 1024;
// Records a line may carry below its last one: as many as a memory names.
constexpr std::size_t kMaxStackRecords = 8;
// How deep arrays and objects may nest inside a member the tool passes over.
constexpr int kMaxDepth = 64;

// A JSON value as far as a label line needs it: strings and booleans are
// kept, a number as its text, anything else only known by its kind.
struct Value {
  enum Kind { string, boolean, number, other } kind = other;
  std::string text;
  bool truth = false;
};

struct SyntaxError {
  std::string what;
};

// A strict reader of one JSON text (RFC 8259), for one object per line.
class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) {}

  // The members of the object the line holds, in their order.
  std::vector<std::pair<std::string, Value>> Object() {
    SkipSpace();
    if (Peek() != '{') Fail("not a JSON object");
    std::vector<std::pair<std::string, Value>> members;
    ++m_at;
    SkipSpace();
    if (Peek() == '}') {
      ++m_at;
    } else {
      for (;;) {
        SkipSpace();
        if (Peek() != '"') Fail("a member name was expected");
        std::string name = String();
        SkipSpace();
        Expect(':');
        members.emplace_back(std::move(name), Any(0));
        SkipSpace();
        if (Peek() == ',') {
          ++m_at;
          continue;
        }
        Expect('}');
        break;
      }
    }
    SkipSpace();
    if (m_at != m_text.size()) Fail("more follows the object");
    return members;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw SyntaxError{what + " at column " + std::to_string(m_at + 1)};
  }
  char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
  bool AtEnd() const { return m_at >= m_text.size(); }
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')) ++m_at;
  }
  void Expect(char c) {
    if (AtEnd() || Peek() != c) Fail(std::string("'") + c + "' was expected");
    ++m_at;
  }
  void Word(std::string_view word) {
    if (m_text.substr(m_at, word.size()) != word) Fail("not a JSON value");
    m_at += word.size();
  }

  Value Any(int depth) {
    SkipSpace();
    Value value;
    switch (Peek()) {
      case '"':
        value.kind = Value::string;
        value.text = String();
        return value;
      case 't': Word("true"); value.kind = Value::boolean; value.truth = true; return value;
      case 'f': Word("false"); value.kind = Value::boolean; return value;
      case 'n': Word("null"); return value;
      case '{':
      case '[': Nested(depth); return value;
      default: {
        const std::size_t start = m_at;
        Number();
        value.kind = Value::number;
        value.text = std::string(m_text.substr(start, m_at - start));
        return value;
      }
    }
  }

  void Nested(int depth) {
    if (depth >= kMaxDepth) Fail("nested too deeply");
    const char close = Peek() == '{' ? '}' : ']';
    const bool object = close == '}';
    ++m_at;
    SkipSpace();
    if (Peek() == close) {
      ++m_at;
      return;
    }
    for (;;) {
      SkipSpace();
      if (object) {
        if (Peek() != '"') Fail("a member name was expected");
        String();
        SkipSpace();
        Expect(':');
      }
      Any(depth + 1);
      SkipSpace();
      if (Peek() == ',') {
        ++m_at;
        continue;
      }
      Expect(close);
      return;
    }
  }

  void Digits() {
    if (AtEnd() || Peek() < '0' || Peek() > '9') Fail("not a JSON value");
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++m_at;
  }
  void Number() {
    if (Peek() == '-') ++m_at;
    if (Peek() == '0') {
      ++m_at;
    } else {
      Digits();
    }
    if (Peek() == '.') {
      ++m_at;
      Digits();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++m_at;
      if (Peek() == '+' || Peek() == '-') ++m_at;
      Digits();
    }
  }

  unsigned Hex4() {
    if (m_text.size() - m_at < 4) Fail("a \\u escape needs four hex digits");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_at++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) Fail("a \\u escape needs four hex digits");
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
  }

  static void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A string's bytes: escapes decoded, \u escapes (surrogate pairs too) as
  // UTF-8; other bytes as they stand.
  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (AtEnd()) Fail("the string does not end");
      const char c = m_text[m_at++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) {
        --m_at;
        Fail("a control byte in a string");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (AtEnd()) Fail("the string does not end");
      const char e = m_text[m_at++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = Hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) Fail("a lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_text.substr(m_at, 2) != "\\u") Fail("a high surrogate without its low half");
            m_at += 2;
            const std::uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("a high surrogate without its low half");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          m_at -= 2;
          Fail("an unknown escape in a string");
      }
    }
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

struct LineError {
  std::string what;
};

// The bytes of text member `name`: from NAME_hex when given (the exact
// bytes), else from NAME; none when neither is there. With both, they must
// say the same: NAME is NAME_hex's bytes with each invalid one as U+FFFD.
std::optional<std::string> TextMember(const std::map<std::string, const Value*>& members,
                                      const std::string& name) {
  const auto plain = members.find(name);
  const auto hex = members.find(name + "_hex");
  if (plain != members.end() && plain->second->kind != Value::string) {
    throw LineError{"\"" + name + "\" is not a string"};
  }
  if (hex == members.end()) {
    if (plain == members.end()) return std::nullopt;
    return plain->second->text;
  }
  if (hex->second->kind != Value::string) throw LineError{"\"" + name + "_hex\" is not a string"};
  std::optional<std::string> bytes = ParseHex(hex->second->text);
  if (!bytes) throw LineError{"\"" + name + "_hex\" is not an even number of hex digits"};
  if (plain != members.end() && JsonString(plain->second->text) != JsonString(*bytes)) {
    throw LineError{"\"" + name + "\" and \"" + name + "_hex\" name different bytes; "
                    "change both, or give only one"};
  }
  return bytes;
}

void CheckText(const std::string& text, const char* name, std::size_t limit) {
  if (const auto zero = text.find('\0'); zero != std::string::npos) {
    throw LineError{std::string("the ") + name + " text holds a zero byte at index " + std::to_string(zero)};
  }
  if (text.size() > limit) {
    throw LineError{std::string("the ") + name + " text is " + std::to_string(text.size()) +
                    " bytes long; a record holds at most " + std::to_string(limit)};
  }
}

// The file's length a dump found: a whole number of bytes, written in
// decimal digits without sign, fraction or exponent.
std::uint64_t LengthOf(const Value& value) {
  const std::string& text = value.text;
  if (value.kind != Value::number || text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    throw LineError{"\"length\" is not a whole number of bytes"};
  }
  return std::stoull(text);
}

void JudgeMembers(const std::vector<std::pair<std::string, Value>>& list, LabelLine& line) {
  std::map<std::string, const Value*> members;
  for (const auto& [name, value] : list) {
    if (!members.emplace(name, &value).second) throw LineError{"\"" + name + "\" is given twice"};
  }
  std::optional<std::string> path = TextMember(members, "path");
  if (!path) throw LineError{"no \"path\" (or \"path_hex\")"};
  if (path->empty()) throw LineError{"the path is empty"};
  line.path = std::move(*path);
  if (const auto error = members.find("error"); error != members.end()) {
    const std::string reason = error->second->kind == Value::string ? error->second->text : "";
    throw LineError{"a file get could not read (" + reason + "), with no texts to stamp"};
  }
  std::optional<std::string> shortText = TextMember(members, "short");
  std::optional<std::string> longText = TextMember(members, "long");
  if (!shortText && !longText) throw LineError{"no texts (\"short\", \"long\")"};
  line.shortText = shortText.value_or("");
  line.longText = longText.value_or("");
  CheckText(line.shortText, "short", kShortFieldSize);
  CheckText(line.longText, "long", kLongFieldSize);
  if (const auto record = members.find("record"); record != members.end()) {
    if (record->second->kind != Value::boolean) throw LineError{"\"record\" is not true or false"};
    // A dump's word that the file ended in no record stamps nothing,
    // whatever texts its tail deciphered to.
    line.noRecord = !record->second->truth;
    line.wasRecord = record->second->truth;
  }
  if (const auto length = members.find("length"); length != members.end()) {
    line.length = LengthOf(*length->second);
  }
  if (const auto stack = members.find("below_hex"); stack != members.end()) {
    if (stack->second->kind != Value::string) throw LineError{"\"below_hex\" is not a string"};
    const std::optional<std::string> bytes = ParseHex(stack->second->text);
    if (!bytes || bytes->size() % kRecordSize != 0 || bytes->size() / kRecordSize > kMaxStackRecords) {
      throw LineError{"\"below_hex\" is not the hex digits of up to " + std::to_string(kMaxStackRecords) +
                      " records of " + std::to_string(kRecordSize) + " bytes"};
    }
    if (!line.length) throw LineError{"\"below_hex\" needs the \"length\" the dump found"};
    for (std::size_t at = 0; at < bytes->size(); at += kRecordSize) {
      RecordBytes record{};
      std::copy(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                bytes->begin() + static_cast<std::ptrdiff_t>(at + kRecordSize), record.begin());
      line.below.push_back(record);
    }
  }
  if (!line.noRecord && line.shortText.empty() && line.longText.empty()) {
    throw LineError{"both texts are empty: a record of two empty texts is 24 zero bytes, which "
                    "nothing tells from a file's own"};
  }
}

}  // namespace

LabelLine ParseLabelLine(std::string_view text, std::size_t number) {
  LabelLine line;
  line.number = number;
  try {
    JudgeMembers(Reader(text).Object(), line);
  } catch (const SyntaxError& e) {
    line.error = "not a JSON object of labels: " + e.what;
  } catch (const LineError& e) {
    line.error = e.what;
  }
  return line;
}

InputRead ReadLabelLines(std::FILE* stream, std::vector<LabelLine>& lines) {
  std::string input;
  char chunk[kChunkSize];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) input.append(chunk, got);
  if (std::ferror(stream) != 0) return InputRead::unreadable;
  if (StartsWithUtf16Mark(input)) return InputRead::utf16;
  std::size_t number = 0;
  std::size_t start = Utf8MarkAt(input);  // the mark is no part of line 1
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string_view text(input.data() + start, end - start);
    ++number;
    start = end + 1;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.find_first_not_of(" \t") == std::string_view::npos) continue;
    lines.push_back(ParseLabelLine(text, number));
  }
  return InputRead::read;
}

}  // namespace quillmark::tool
