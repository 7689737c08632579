#include "support/tail_maker.h"

#include <algorithm>

namespace quillmark::testing {

Choices::Choices(const std::uint8_t* data, std::size_t size, std::uint64_t seed)
    : m_data(data), m_size(size), m_state(seed) {
  for (std::size_t i = 0; i < size; ++i) m_state = (m_state ^ data[i]) * 0x100000001B3u;
}

std::uint64_t Choices::Next() {
  // splitmix64
  std::uint64_t z = (m_state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

std::uint32_t Choices::Below(std::uint32_t bound) {
  if (m_at < m_size) return m_data[m_at++] % bound;
  return static_cast<std::uint32_t>(Next() % bound);
}

namespace {

// The UTF-8 of a code point: a lead byte that says how many bytes
// follow, then six bits in each.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  static const unsigned char kLeads[] = {0x00, 0xC0, 0xE0, 0xF0};
  const int following = cp < 0x80 ? 0 : cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
  out.push_back(static_cast<char>(kLeads[following] | (cp >> (6 * following))));
  for (int i = following - 1; i >= 0; --i) out.push_back(static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F)));
}

// Code points around the scripts' edges and inside them: Latin-1 and
// Latin Extended, C1 controls, Greek, Cyrillic, Armenian, Hebrew, Arabic,
// Indic, Thai, Georgian, hangul, kana, CJK, signs, surrogates' neighbours,
// the supplementary planes and the private ones.
constexpr struct {
  std::uint32_t first, last;
} kCodePointRanges[] = {
    {0x80, 0x9F},       {0xA0, 0xFF},       {0x100, 0x24F},     {0x250, 0x36F},   {0x370, 0x3FF},
    {0x400, 0x52F},     {0x530, 0x58F},     {0x5D0, 0x5EA},     {0x600, 0x6FF},   {0x900, 0xDFF},
    {0xE00, 0xEFF},     {0x10A0, 0x10FF},   {0x1100, 0x11FF},   {0x1E00, 0x1FFF}, {0x2000, 0x206F},
    {0x3040, 0x30FF},   {0x3130, 0x318F},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF}, {0xAC00, 0xD7FF},
    {0xE000, 0xFFFF},   {0x1F300, 0x1F6FF}, {0x20000, 0x2FFFF}, {0x40000, 0x10FFFF},
};

void AppendWord(Choices& c, std::string& out) {
  const std::size_t letters = 1 + c.Below(9);
  const std::uint32_t pattern = c.Below(6);  // lower, Upper, UPPER, camel, random, GmbH-like
  for (std::size_t i = 0; i < letters; ++i) {
    bool upper = false;
    switch (pattern) {
      case 1: upper = i == 0; break;
      case 2: upper = true; break;
      case 3: upper = i == 0 || c.Below(3) == 0; break;
      case 4: upper = c.Below(2) == 0; break;
      case 5: upper = i == 0 || i + 1 == letters; break;
      default: break;
    }
    out.push_back(static_cast<char>((upper ? 'A' : 'a') + c.Below(26)));
  }
}

void AppendPiece(Choices& c, std::string& out) {
  switch (c.Below(13)) {
    case 12: {  // a word of one script of three-byte letters, or nearly
      const auto& range = kCodePointRanges[9 + c.Below(13)];  // U+0900 and up
      for (std::uint32_t n = 1 + c.Below(5); n > 0; --n) {
        std::uint32_t cp = range.first + c.Below(range.last - range.first + 1);
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xD7A0 + c.Below(0x20);
        AppendUtf8(out, cp);
      }
      break;
    }
    case 0: case 1: case 2: AppendWord(c, out); break;
    case 3: for (std::uint32_t n = 1 + c.Below(5); n > 0; --n) out.push_back(static_cast<char>('0' + c.Below(10))); break;
    case 4: out.push_back(" -'._/:#()!?,&+"[c.Below(15)]); break;
    case 5: case 6: {
      const auto& range = kCodePointRanges[c.Below(sizeof kCodePointRanges / sizeof kCodePointRanges[0])];
      const std::uint32_t span = range.last - range.first + 1;
      std::uint32_t cp = range.first + c.Below(span);
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xD7A0 + c.Below(0x20);
      AppendUtf8(out, cp);
      break;
    }
    case 7: out.push_back(static_cast<char>(0x80 + c.Below(128))); break;  // single-byte letters and signs
    case 8: out.push_back(static_cast<char>("\x8a\x8c\x8e\x9a\x9c\x9e\x9f\xaa\xba\x85\x91\x92\x93\x94\x96\x97\xa0\xa1\xab\xbb\xbf\xd7\xf7"[c.Below(23)])); break;
    case 9: out.push_back(static_cast<char>(1 + c.Below(0x1F))); break;  // a control byte
    case 10: out.push_back(static_cast<char>(0x7F)); break;
    default: out.push_back(static_cast<char>(1 + c.Below(255))); break;  // any byte
  }
}

}  // namespace

std::string LabelLikeText(Choices& c, std::size_t size) {
  std::string text;
  const std::size_t pieces = c.Below(7);
  for (std::size_t i = 0; i < pieces && text.size() < size; ++i) AppendPiece(c, text);
  // Cut to a length at most the field's, often the field's own, so that a
  // character may be cut by the field's end.
  std::size_t length = text.size() < size ? text.size() : size;
  if (c.Below(4) == 0 && length > 0) length = c.Below(static_cast<std::uint32_t>(length) + 1);
  text.resize(length);
  return text;
}

RecordBytes MakeTail(Choices& c, const Keystream& keystream) {
  RecordBytes tail{};
  switch (c.Below(9)) {
    case 0:  // any bytes
      for (unsigned char& byte : tail) byte = c.Byte();
      return tail;
    case 1: {  // nonzero bytes laid out as a record
      const std::size_t shortRun = 1 + c.Below(8);
      const std::size_t longRun = c.Below(17);
      for (std::size_t i = 0; i < shortRun; ++i) tail[i] = static_cast<unsigned char>(1 + c.Below(255));
      for (std::size_t i = 0; i < longRun; ++i) tail[kLongFieldOffset + i] = static_cast<unsigned char>(1 + c.Below(255));
      return tail;
    }
    case 2: {  // the end of a text file
      const std::string text = LabelLikeText(c, kRecordSize) + "\n  end of the text, \xc3\xa9t\xc3\xa9 \xe9t\xe9\r\n";
      for (std::size_t i = 0; i < kRecordSize; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[(c.Below(3) + i) % text.size()]);
        tail[i] = byte != 0 ? byte : ' ';
      }
      return tail;
    }
    case 3: {  // label-like texts as they are, zero-padded, some with line ends
      std::string shortText = LabelLikeText(c, kShortFieldSize);
      if (shortText.empty()) shortText = "A";
      std::string longText = LabelLikeText(c, kLongFieldSize);
      for (std::string* text : {&shortText, &longText}) {
        if (!text->empty() && c.Below(3) == 0) (*text)[c.Below(static_cast<std::uint32_t>(text->size()))] = "\t\n\r"[c.Below(3)];
      }
      // Some start inside a character, as a tail cut from UTF-8 text does.
      if (c.Below(4) == 0) shortText[0] = static_cast<char>(0x80 + c.Below(64));
      if (shortText.size() > 1 && c.Below(8) == 0) shortText[1] = static_cast<char>(0x80 + c.Below(64));
      std::copy(shortText.begin(), shortText.end(), tail.begin() + kShortFieldOffset);
      std::copy(longText.begin(), longText.end(), tail.begin() + kLongFieldOffset);
      return tail;
    }
    default: {  // label-like texts, enciphered, some changed
      std::string shortText = LabelLikeText(c, kShortFieldSize);
      if (shortText.empty()) shortText = "A";
      const std::string longText = LabelLikeText(c, kLongFieldSize);
      tail = EncipherRecord(shortText.c_str(), longText.c_str(), keystream);
      if (c.Below(6) == 0) tail[c.Below(kRecordSize)] = c.Byte();
      return tail;
    }
  }
}

}  // namespace quillmark::testing
