#include "name_pattern.h"

#include <cstddef>
#include <cstdint>

#include "record/utf8.h"

namespace quillmark::tool {
namespace {

// A byte that starts no UTF-8 sequence stands for itself, set apart from
// the code points so that a stray 0xE9 never matches an "é".
constexpr std::uint32_t kStrayByte = 0x110000;
constexpr std::size_t kNoSet = static_cast<std::size_t>(-1);

struct Character {
  std::uint32_t value = 0;
  std::size_t length = 1;  // bytes it takes
};

Character CharacterAt(std::string_view text, std::size_t at, bool foldCase) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + at;
  Character c;
  c.length = Utf8SequenceAt(bytes, text.size() - at, c.value);
  if (c.length == 0) c = {kStrayByte + bytes[0], 1};
  if (foldCase && c.value >= 'A' && c.value <= 'Z') c.value += 'a' - 'A';
  return c;
}

// The character of a pattern at `at`, "\" taking the next one as it is;
// moves `at` past it.
Character PatternCharacter(std::string_view pattern, std::size_t& at, bool foldCase) {
  if (pattern[at] == '\\' && at + 1 < pattern.size()) ++at;
  const Character c = CharacterAt(pattern, at, foldCase);
  at += c.length;
  return c;
}

// Matches `c` against the set that opens at pattern[open] == '['. Returns
// the index after the closing "]", or kNoSet when the set is never closed.
std::size_t MatchSet(std::string_view pattern, std::size_t open, std::uint32_t c, bool foldCase,
                     bool& matched) {
  std::size_t at = open + 1;
  const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
  if (negated) ++at;
  bool inSet = false;
  for (bool first = true; at < pattern.size(); first = false) {
    if (pattern[at] == ']' && !first) {
      matched = inSet != negated;
      return at + 1;
    }
    const Character low = PatternCharacter(pattern, at, foldCase);
    Character high = low;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      ++at;
      high = PatternCharacter(pattern, at, foldCase);
    }
    if (c >= low.value && c <= high.value) inSet = true;
  }
  return kNoSet;
}

// Whether the pattern's element at `p` (anything but "*") takes the
// name's character at `n`; if so, moves both past them.
bool TakeOne(std::string_view pattern, std::size_t& p, std::string_view name, std::size_t& n,
             bool foldCase) {
  const Character c = CharacterAt(name, n, foldCase);
  std::size_t next = kNoSet;
  bool matched = false;
  if (pattern[p] == '?') {
    next = p + 1;
    matched = true;
  } else if (pattern[p] == '[') {
    next = MatchSet(pattern, p, c.value, foldCase, matched);
  }
  if (next == kNoSet) {  // a character, or a "[" that opens no set
    next = p;
    matched = PatternCharacter(pattern, next, foldCase).value == c.value;
  }
  if (!matched) return false;
  p = next;
  n += c.length;
  return true;
}

}  // namespace

bool NameMatches(std::string_view pattern, std::string_view name, bool foldCase) {
  // One pass with a return to the last "*": it takes one character more
  // each time the rest fails, so no pattern costs more than
  // length(pattern) * length(name) steps.
  std::size_t p = 0, n = 0;
  std::size_t starP = kNoSet, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
      continue;
    }
    if (p < pattern.size() && TakeOne(pattern, p, name, n, foldCase)) continue;
    if (starP == kNoSet) return false;
    starN += CharacterAt(name, starN, foldCase).length;
    p = starP;
    n = starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace quillmark::tool
