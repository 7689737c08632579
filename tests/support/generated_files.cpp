#include "support/generated_files.h"

namespace quillmark::testing {
namespace {

const char* const kWords[] = {
    "alpha", "Bravo", "config", "default", "Enabled", "file", "Gamma", "history", "index", "Journal",
    "kernel", "Level", "Mount", "network", "Option", "printer", "Queue", "render", "Server", "timeout",
    "User", "volume", "Widget", "xterm", "yellow", "Zone", "M\xc3\xbcller", "K\xc3\xb6ln", "caf\xc3\xa9",
    "\xe6\x9d\xb1\xe4\xba\xac", "Se\xf1or", ("Stra\xdf" "e"), "NAME", "VALUE", "DATA", "Hero", "Knight",
    "Castle", "level", "sword", "gold", "Player", "Slot", "Save", "quest", "Forest", "Dragon",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

std::string Word(Choices& c) { return kWords[c.Below(kWordCount)]; }

std::string Number(Choices& c, std::size_t digits) {
  std::string n;
  for (std::size_t i = 0; i < digits; ++i) n.push_back(static_cast<char>('0' + c.Below(10)));
  return n;
}

// Words and numbers joined by spaces, `min` to `max` bytes, cut at `max`.
std::string Phrase(Choices& c, std::size_t min, std::size_t max) {
  std::string text;
  while (text.size() < min) {
    if (!text.empty()) text.push_back(c.Below(5) == 0 ? '-' : ' ');
    text += c.Below(4) == 0 ? Number(c, 1 + c.Below(4)) : Word(c);
  }
  if (text.size() > max) text.resize(max);
  while (!text.empty() && (text.back() == ' ' || text.back() == '-')) text.pop_back();
  return text.empty() ? "x" : text;
}

// `text` in a field of `size` bytes, zero-padded (cut to the field).
void Field(Bytes& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
}

void Binary(Bytes& out, Choices& c, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(c.Byte());
}

Bytes Records(Choices& c, std::size_t tagSize, std::size_t textSize, std::size_t minText, std::size_t maxText) {
  Bytes out;
  for (std::uint32_t n = 2 + c.Below(40); n > 0; --n) {
    Field(out, Phrase(c, 1 + c.Below(static_cast<std::uint32_t>(tagSize)), tagSize), tagSize);
    Field(out, Phrase(c, minText, maxText), textSize);
  }
  return out;
}

Bytes TagAndDescription(Choices& c) { return Records(c, 8, 16, 3, 16); }
Bytes KeyAndValue(Choices& c) {
  Bytes out;
  for (std::uint32_t n = 2 + c.Below(40); n > 0; --n) {
    Field(out, Phrase(c, 2, 16), 16);
    Field(out, c.Below(2) == 0 ? Number(c, 1 + c.Below(8)) : Phrase(c, 2, 16), 16);
  }
  return out;
}
Bytes NameField(Choices& c) {
  // An id, a short code and a 16-byte name of 9 to 15 characters.
  Bytes out;
  for (std::uint32_t n = 1 + c.Below(30); n > 0; --n) {
    Binary(out, c, 4);
    Field(out, Phrase(c, 1, 8), 8);
    Field(out, Phrase(c, 9, 15), 16);
  }
  return out;
}
Bytes SaveSlots(Choices& c) {
  // A header, then slots: a level as a number, a player's name, a place.
  Bytes out;
  Field(out, "SAVEGAME", 8);
  Binary(out, c, 8);
  for (std::uint32_t n = 1 + c.Below(8); n > 0; --n) {
    Binary(out, c, 4 + c.Below(12));
    Field(out, "Lv" + Number(c, 1 + c.Below(2)), 8);
    Field(out, Phrase(c, 3, 15), 16);
  }
  return out;
}
Bytes TextThenNuls(Choices& c) {
  // A log cut off by a crash, or a preallocated file: lines, then 1 to 16
  // NUL bytes (more are all zeros at the end, which no record is).
  Bytes out;
  for (std::uint32_t n = 1 + c.Below(30); n > 0; --n) {
    const std::string line = Number(c, 2) + ":" + Number(c, 2) + " " + Phrase(c, 10, 60) +
                             (c.Below(3) == 0 ? "\n" : ".\n");
    out.insert(out.end(), line.begin(), line.end());
  }
  if (c.Below(2) == 0 && out.back() == '\n') out.pop_back();
  for (std::uint32_t n = 1 + c.Below(16); n > 0; --n) out.push_back(0);
  return out;
}
Bytes StringTable(Choices& c) {
  Bytes out;
  Binary(out, c, 16);
  for (std::uint32_t n = 2 + c.Below(50); n > 0; --n) {
    const std::string s = Phrase(c, 1, 24);
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  return out;
}
Bytes Id3Comment(Choices& c) {
  // Audio data, then an ID3v1 tag: TAG, title, artist, album (30 bytes
  // each), year, a comment of 28 bytes, a zero, the track and the genre.
  Bytes out;
  Binary(out, c, 200 + c.Below(400));
  Field(out, "TAG", 3);
  Field(out, Phrase(c, 3, 30), 30);
  Field(out, Phrase(c, 3, 30), 30);
  Field(out, Phrase(c, 3, 30), 30);
  Field(out, Number(c, 4), 4);
  Field(out, Phrase(c, 3, 28), 28);
  out.push_back(0);
  out.push_back(static_cast<unsigned char>(c.Below(2) == 0 ? 0 : 1 + c.Below(20)));
  out.push_back(static_cast<unsigned char>(c.Below(4) == 0 ? 0 : c.Below(148)));
  return out;
}
Bytes WordThenZeros(Choices& c) {
  static const char* const kEnds[] = {"END", "EOF", "ok", "OK", "done", "Fin", "end.", "STOP", "last"};
  // Text lines, then the word that ends them, then zeros.
  Bytes out;
  for (std::uint32_t n = 1 + c.Below(10); n > 0; --n) {
    const std::string line = Phrase(c, 5, 40) + "\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  const std::string word = kEnds[c.Below(sizeof kEnds / sizeof kEnds[0])];
  out.insert(out.end(), word.begin(), word.end());
  for (std::uint32_t n = 1 + c.Below(22); n > 0; --n) out.push_back(0);
  return out;
}

using Maker = Bytes (*)(Choices&);
const Maker kMakers[] = {TagAndDescription, KeyAndValue, NameField, SaveSlots,
                         TextThenNuls,      StringTable, Id3Comment, WordThenZeros};

}  // namespace

const std::vector<std::string>& GeneratedKinds() {
  static const std::vector<std::string> kinds{"tag-and-description", "key-and-value", "name-field",
                                              "save-slots",          "text-then-nuls", "string-table",
                                              "id3-comment",         "word-then-zeros"};
  return kinds;
}

Bytes GeneratedFile(std::size_t kind, Choices& choices) {
  Bytes file = kMakers[kind](choices);
  while (file.size() < 24) file.insert(file.begin(), ' ');
  return file;
}

}  // namespace quillmark::testing
