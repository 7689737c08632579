// How the tool writes paths and record texts: escaped so that one file is
// always one line, as hex, and as JSON strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::tool {

// How a list of names or of label lines was read. Editors on Windows and
// PowerShell begin a text file with a byte-order mark: the UTF-8 one
// (EF BB BF) is no part of the first name or line and is skipped; a
// UTF-16 one (FF FE or FE FF, what Windows PowerShell's ">" writes) says
// every character is two bytes, which no name or line of the tool's can
// be read from, so the whole input is refused before anything is done.
enum class InputRead {
  read,
  unreadable,  // the stream failed
  utf16,       // it begins with a UTF-16 byte-order mark
};

// The bytes a UTF-8 byte-order mark takes at the start of `bytes` (3), or 0.
std::size_t Utf8MarkAt(std::string_view bytes);
// Whether `bytes` begins with a UTF-16 byte-order mark, either way round.
bool StartsWithUtf16Mark(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// Printable characters (ASCII and well-formed UTF-8 outside the control
// ranges and other than Unicode's bidirectional controls) stand as they are; a backslash becomes "\\", tab, newline and
// carriage return "\t", "\n", "\r", and every other byte "\xHH". With
// `escapeQuote` a double quote becomes "\"" as well.
std::string EscapeForLine(std::string_view bytes, bool escapeQuote = false);

// Lower-case hex digits, two per byte, with `separator` between bytes.
std::string ToHex(std::string_view bytes, std::string_view separator = "");

// Whether `digits` holds only hex digits and spaces.
bool AreHexDigits(std::string_view digits);

// Parses hex digits (upper or lower case, an even number of them, spaces
// allowed between bytes); none when the text is not hex.
std::optional<std::string> ParseHex(std::string_view digits);

// A JSON string literal with its quotes. Invalid UTF-8 sequences become
// U+FFFD, so the result is always valid JSON; callers add the exact bytes
// as hex alongside. Control characters (C0, DEL, C1) and the bidirectional
// controls are written as \u escapes, as the line format escapes them.
std::string JsonString(std::string_view bytes);

// One JSON object on one line, its members in the order they are added, so
// that every object of a kind has its keys in the same order.
class JsonObject {
 public:
  // `"name":"text"` and, when the bytes are not valid UTF-8,
  // `"name_hex":"..."` with the exact bytes.
  void Text(const char* name, std::string_view bytes);
  void Number(const char* name, std::int64_t value);
  void Bool(const char* name, bool value);
  // The object with its closing brace.
  std::string Finish() &&;

 private:
  void Key(const char* name);

  std::string m_out = "{";
};

}  // namespace quillmark::tool
