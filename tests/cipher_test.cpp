// The stream cipher: known answers from the separate reference model, the
// properties the record code relies on, keying and register loading, and
// the drawn keystream the record code uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/cipher_constants.h"
#include "cipher/lfsr_cipher.h"
#include "record/info_record.h"
#include "support/test_support.h"

namespace cc = quillmark::cipher;
using quillmark::CLfsrCipher;
using quillmark::CString;
using namespace quillmark::testing;

namespace {

// Makes a new cipher object for each call, so nothing one call leaves in the registers can reach
// the next.
std::string Transformed(const char* key, const std::string& text) {
  CLfsrCipher cipher;
  CString s = ToCString(text);
  cipher.Transform(key, s);
  return FromCString(s);
}

// Exposes the registers for the loading tests.
class InspectableCipher : public CLfsrCipher {
 public:
  std::uint32_t A() const { return m_lfsrA; }
  std::uint32_t B() const { return m_lfsrB; }
  std::uint32_t C() const { return m_lfsrC; }
};

struct KnownAnswer {
  std::string comment, key, plain, cipher;
};

// A line that is neither empty nor a `#` comment gives three hex fields parted by white space:
// key, plain text, cipher text. A comment labels the cases after it until the next one. A file
// that cannot be opened gives an empty list, not an error.
std::vector<KnownAnswer> LoadKnownAnswers() {
  std::ifstream in(QUILLMARK_VECTORS_DIR "/lfsr_kat.txt");
  std::vector<KnownAnswer> cases;
  std::string line, comment;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      comment = line;
      continue;
    }
    std::istringstream fields(line);
    std::string key, plain, cipher;
    fields >> key >> plain >> cipher;
    cases.push_back({comment, Unhex(key), Unhex(plain), Unhex(cipher)});
  }
  return cases;
}

}  // namespace

TEST(CipherKnownAnswers, MatchReferenceModelBothWays) {
  const auto cases = LoadKnownAnswers();
  // An empty list would skip the loop below and let the test pass with nothing compared.
  ASSERT_GE(cases.size(), 6u) << "vector file missing or unreadable";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(Hex(Transformed(c.key.c_str(), c.plain)), Hex(c.cipher));
    EXPECT_EQ(Hex(Transformed(c.key.c_str(), c.cipher)), Hex(c.plain));
  }
}

TEST(CipherKnownAnswers, NullKeyIsTheDefaultKey) {
  for (const std::string text : {"Report", "Quarterly totals", "\x80\xff\x01"}) {
    EXPECT_EQ(Hex(Transformed(nullptr, text)), Hex(Transformed(cc::DefaultKey, text)));
    EXPECT_EQ(Hex(Transformed("", text)), Hex(Transformed(nullptr, text)));
  }
}

// Texts without zero bytes, the only kind a record field holds.
const std::vector<std::string> kTexts = {
    "", "a", "Report", "exactly8", "Quarterly totals", std::string(1000, 'x'),
    "\x01\x02\x7f\x80\x81\xfe\xff",
};
// Covers the default key, keys repeated to fill twelve characters, one of exactly twelve, one with
// characters of 0x80 and above, and one that is cut.
const std::vector<const char*> kKeys = {nullptr, "k", "s3cr3t", "twelve chars", "\xff\x80\x90\xa0xyz", "a longer key than twelve"};

TEST(CipherProperties, KeepsLengthNeverMakesZeroAndTwiceGivesBack) {
  for (const char* key : kKeys) {
    for (const auto& text : kTexts) {
      SCOPED_TRACE(Hex(key ? key : "") + " / " + Hex(text.substr(0, 16)));
      const std::string once = Transformed(key, text);
      EXPECT_EQ(once.size(), text.size());
      // A zero inside an enciphered text would break the record shape, which allows only zeros
      // after a field's first zero.
      EXPECT_EQ(once.find('\0'), std::string::npos);
      EXPECT_EQ(Transformed(key, once), text);  // on a new object

      CLfsrCipher same;  // and on the same object, in place
      CString s(text.c_str());
      same.Transform(key, s);
      // Gives the text back only if this call loads the key again; a keystream that ran on would
      // encipher the text a second time.
      same.Transform(key, s);
      EXPECT_STREQ(s.GetString(), text.c_str());
    }
  }
}

TEST(CipherProperties, EveryByteValueComesBack) {
  std::string all;
  // Starts at 1 because zero is the one value that does not come back, as
  // ZeroCharacterBecomesKeystreamByteAndStays shows.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string once = Transformed(nullptr, all);
  EXPECT_EQ(once.find('\0'), std::string::npos);
  EXPECT_EQ(Transformed(nullptr, once), all);
}

TEST(CipherProperties, EachCallRestartsTheKeystream) {
  CLfsrCipher cipher;
  CString first("abcdefgh");
  CString second("abcdefghijklmnop");
  cipher.Transform(nullptr, first);
  cipher.Transform(nullptr, second);
  // Both texts begin with the same 8 bytes, so the results agree only if the second call began at
  // the keystream's start. One 16-byte draw can serve both record fields because of this.
  EXPECT_EQ(std::string(second.GetString()).substr(0, 8), std::string(first.GetString()));
  // Results do not depend on construction seeds or earlier calls.
  EXPECT_EQ(std::string(first.GetString()), Transformed(nullptr, "abcdefgh"));
}

TEST(CipherProperties, ZeroCharacterBecomesKeystreamByteAndStays) {
  // For a zero byte the output is the keystream byte k itself; a second pass
  // leaves k unchanged (k XOR k would be zero).
  std::string zero(1, '\0');
  const std::string k = Transformed(nullptr, zero);
  // An empty `k` would pass the next check without testing anything.
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(Transformed(nullptr, k), k);
  EXPECT_NE(k[0], '\0');
}

TEST(CipherProperties, CopiesOfATextStayIndependent) {
  CString original("shared text");
  // Catches a copy that shares its buffer with the original: enciphering it in place would then
  // change both.
  CString copy = original;
  CLfsrCipher cipher;
  cipher.Transform(nullptr, copy);
  EXPECT_STREQ(original.GetString(), "shared text");
  EXPECT_STRNE(copy.GetString(), "shared text");
}

// The working text is twelve characters: a shorter key is repeated, even if the last repeat is
// partial (s3cr3 + s3cr3 + s3), and a longer one is cut, so a thirteenth character changes
// nothing.
TEST(CipherKeying, KeysWithTheSameWorkingTextGiveTheSameKeystream) {
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"k", "kkkkkkkkkkkk"},
      {"abc", "abcabc"},
      {"s3cr3", "s3cr3s3cr3s3"},
      {"exactly12chr", "exactly12chr and more"},
      {"abcdefghijklX", "abcdefghijklY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Transformed(c.a, "some text here"), Transformed(c.b, "some text here"));
  }
  // These keys differ in the twelfth character, the last one that counts.
  EXPECT_NE(Transformed("abcdefghijkl", "some text here"), Transformed("abcdefghijkm", "some text here"));
}

TEST(CipherKeying, GetKeyGivesTheKeyTextAsGiven) {
  CLfsrCipher cipher;
  // Starts out filled so that a GetKey that leaves `out` untouched is noticed.
  CString out("stale");
  cipher.GetKey(out);
  EXPECT_STREQ(out.GetString(), "");
  cipher.SetKey("a longer key than twelve");
  cipher.GetKey(out);
  EXPECT_STREQ(out.GetString(), "a longer key than twelve");
  cipher.SetKey("abc");
  cipher.GetKey(out);
  EXPECT_STREQ(out.GetString(), "abc");  // not lengthened
  // The cast gives both list elements one type; a bare nullptr beside "" would not compile here.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    cipher.SetKey(empty);
    cipher.GetKey(out);
    EXPECT_STREQ(out.GetString(), "");  // never the default key
  }
}

// Sign extension puts ones in the upper 24 bits of a high character, which cover what was loaded
// before it; later characters shift in below. For 62 C0 61 62 the register goes 00000062,
// FFFFFFC0, FFFFC061, FFC06162. A high first character leaves no ones behind, as three shifts push
// them out: 81424344.
TEST(CipherKeying, LoadsRegistersWithSignExtendedCharacters) {
  // Hand-derived: each group of four loads big-endian, and a character of
  // 0x80 or above turns the bytes loaded before it in its group into 0xFF.
  struct Case {
    // The literals are split after some escapes because \x takes in every hex digit that follows,
    // so B, C or D would join the number.
    const char* key;
    std::uint32_t a, b, c;
  } cases[] = {
      {"ABCDEFGHIJKL", 0x41424344u, 0x45464748u, 0x494A4B4Cu},
      {"\x81" "BCD" "A\x82" "CD" "AB\x83" "D", 0x81424344u, 0xFF824344u, 0xFFFF8344u},
      {"ABC\x84" "\xff\xff\xff\xff" "\x80\x01\x02\x03", 0xFFFFFF84u, 0xFFFFFFFFu, 0x80010203u},
      {"k", 0x6B6B6B6Bu, 0x6B6B6B6Bu, 0x6B6B6B6Bu},
      {"ab\xc0", 0xFFFFC061u, 0xFFC06162u, 0xFFFFFFC0u},  // "ab\xc0" repeated to 12
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.key));
    InspectableCipher cipher;
    cipher.SetKey(c.key);
    EXPECT_EQ(cipher.A(), c.a);
    EXPECT_EQ(cipher.B(), c.b);
    EXPECT_EQ(cipher.C(), c.c);
  }
}

TEST(CipherKeying, NewObjectStartsFromConstructionSeeds) {
  InspectableCipher cipher;
  EXPECT_EQ(cipher.A(), cc::kConstructionSeedA);
  EXPECT_EQ(cipher.B(), cc::kConstructionSeedB);
  EXPECT_EQ(cipher.C(), cc::kConstructionSeedC);
  char ch = 'x';
  cipher.TransformChar(ch);  // draws from the seeds, before any key
  EXPECT_NE(cipher.A(), cc::kConstructionSeedA);
}

TEST(CipherDispatch, TransformCallsOverridesVirtually) {
  struct Recording : CLfsrCipher {
    std::string keys;
    int chars = 0;
    // Appends instead of assigning, so a second call would show up as "keykey".
    void SetKey(const char* key) override {
      keys += key ? key : "<null>";
      CLfsrCipher::SetKey(key);
    }
    void TransformChar(char& ch) override {
      ++chars;
      // Leaves out the base call, so "ZZZ" proves that the characters passed through this override
      // alone.
      ch = 'Z';
    }
  };
  Recording cipher;
  CString text("abc");
  cipher.Transform("key", text);
  EXPECT_EQ(cipher.keys, "key");
  EXPECT_EQ(cipher.chars, 3);
  EXPECT_STREQ(text.GetString(), "ZZZ");
}

// The record code combines texts with the keystream KeystreamOf draws,
// which copies the built-in key's first 16 bytes from a table made at
// build time and steps the registers for the rest and for any other key.
// Combined with a text, it must give what stepping the registers in
// Transform gives: for texts shorter than, as long as and longer than the
// table, zero bytes too.
TEST(CipherKeystream, DrawnKeystreamGivesWhatTransformGives) {
  const std::string defaultKey(cc::DefaultKey, cc::kKeyLength);
  const char* keys[] = {nullptr, "", defaultKey.c_str(), "another key!", "k", "\x80\xff high"};
  constexpr int kLongestText = 40;
  for (const char* key : keys) {
    for (int length = 0; length <= kLongestText; ++length) {
      SCOPED_TRACE(Hex(key == nullptr ? "<null>" : key) + " / " + std::to_string(length));
      std::string plain;
      for (int i = 0; i < length; ++i) plain += static_cast<char>(i * 37 % 256);
      std::string keystream(plain.size(), '\0');
      quillmark::KeystreamOf(key, reinterpret_cast<unsigned char*>(keystream.data()), keystream.size());
      std::string combined = plain;
      for (std::size_t i = 0; i < plain.size(); ++i) {
        combined[i] = static_cast<char>(
            cc::Combine(static_cast<unsigned char>(plain[i]), static_cast<unsigned char>(keystream[i])));
      }
      EXPECT_EQ(Hex(combined), Hex(Transformed(key, plain)));
    }
  }
}

// A record is each field's text, cut to the field, transformed by itself
// from the start of the keystream, then zeros. The record code reads texts
// a word at a time (two loads that may overlap) and combines eight bytes
// at once, so every length of either text is compared, with bytes equal
// to their keystream byte (which stay as they are) among them.
TEST(CipherKeystream, RecordsAreEachFieldTransformed) {
  const char* keys[] = {nullptr, "another key!", "\x80\xff high"};
  for (const char* key : keys) {
    const quillmark::Keystream keystream = quillmark::KeystreamFor(key);
    for (std::size_t shortLength = 0; shortLength <= 10; ++shortLength) {
      for (std::size_t longLength = 0; longLength <= 18; ++longLength) {
        SCOPED_TRACE(std::to_string(shortLength) + " / " + std::to_string(longLength));
        // Every third byte is its keystream byte; the rest vary.
        auto textOf = [&](std::size_t length, int seed) {
          std::string text;
          for (std::size_t i = 0; i < length; ++i) {
            const auto k = static_cast<char>(keystream[i % keystream.size()]);
            const auto other = static_cast<char>(1 + (seed + 37 * i) % 255);
            text += i % 3 == 1 && k != 0 ? k : other;
          }
          return text;
        };
        const std::string shortText = textOf(shortLength, 5), longText = textOf(longLength, 11);
        std::string expected = Transformed(key, shortText.substr(0, 8));
        expected.resize(8, '\0');
        std::string longField = Transformed(key, longText.substr(0, 16));
        longField.resize(16, '\0');
        expected += longField;
        const quillmark::RecordBytes record = quillmark::EncipherRecord(shortText.c_str(), longText.c_str(), keystream);
        EXPECT_EQ(Hex(std::string(record.begin(), record.end())), Hex(expected));
      }
    }
  }
}

// ---- The registers' periods -------------------------------------------

namespace {

using Poly = std::vector<int>;  // coefficients over GF(2), index = power

// Berlekamp-Massey: the shortest recurrence generating `bits`.
Poly ConnectionPolynomial(const std::vector<int>& bits) {
  // `c` is the current recurrence, `b` the one held before `length` last grew, and `shift` the
  // distance in bits from that point.
  Poly c{1}, b{1};
  int length = 0, shift = 1;
  for (std::size_t n = 0; n < bits.size(); ++n) {
    // `d` is 0 when the recurrence predicts bit n from the `length` bits before it. `length` never
    // exceeds n, so the index cannot go below zero.
    int d = bits[n];
    for (int i = 1; i <= length; ++i) d ^= c[static_cast<std::size_t>(i)] & bits[n - static_cast<std::size_t>(i)];
    if (d == 0) {
      ++shift;
      continue;
    }
    // Saved before `c` changes, since the old recurrence becomes `b` if `length` grows.
    Poly t = c;
    if (c.size() < b.size() + static_cast<std::size_t>(shift)) c.resize(b.size() + static_cast<std::size_t>(shift), 0);
    for (std::size_t i = 0; i < b.size(); ++i) c[i + static_cast<std::size_t>(shift)] ^= b[i];
    // The old length is too short to explain the bits so far. For bits 0, 0, 1 the first mismatch
    // is at n = 2 with length 0, so the length becomes 3.
    if (2 * length <= static_cast<int>(n)) {
      length = static_cast<int>(n) + 1 - length;
      b = t;
      shift = 1;
    } else {
      ++shift;
    }
  }
  // Lets the caller read the recurrence length as size() - 1, even when the top coefficients are
  // zero.
  c.resize(static_cast<std::size_t>(length) + 1, 0);
  return c;
}

// x^e modulo p (p of degree n, given as a bit mask with bit n set).
std::uint64_t PowerOfX(std::uint64_t e, std::uint64_t p, int n) {
  // Shift-and-add multiplication with XOR as the addition. `a` is reduced as soon as it reaches
  // degree n, so n may be at most 63.
  auto mulmod = [&](std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    while (b != 0) {
      if (b & 1) r ^= a;
      b >>= 1;
      a <<= 1;
      if ((a >> n) & 1) a ^= p;
    }
    return r;
  };
  // The value 2 has only bit 1 set, which is x itself. Squaring `base` each round builds the power
  // from the bits of e: 5 is binary 101, giving x times x^4.
  std::uint64_t result = 1, base = 2;
  while (e != 0) {
    if (e & 1) result = mulmod(result, base);
    base = mulmod(base, base);
    e >>= 1;
  }
  return result;
}

// Lists each prime once, by trial division: 12 gives 2 and 3. Dividing a factor out fully keeps
// composites from being listed, and what remains above 1 is prime.
std::vector<std::uint64_t> PrimeFactors(std::uint64_t m) {
  std::vector<std::uint64_t> f;
  for (std::uint64_t d = 2; d * d <= m; ++d) {
    if (m % d == 0) f.push_back(d);
    while (m % d == 0) m /= d;
  }
  if (m > 1) f.push_back(m);
  return f;
}

// The order of x modulo p is 2^n - 1 exactly when p is primitive.
bool IsPrimitive(std::uint64_t p, int n) {
  const std::uint64_t period = (std::uint64_t{1} << n) - 1;
  if (PowerOfX(period, p, n) != 1) return false;
  // The order divides `period`, and any smaller divisor also divides period / q for some prime q,
  // so these exponents suffice. For n = 4 the period is 15 and the exponents are 5 and 3.
  for (std::uint64_t q : PrimeFactors(period)) {
    if (PowerOfX(period / q, p, n) == 1) return false;
  }
  return true;
}

}  // namespace

TEST(CipherRegisters, EachStepsThroughAFullPeriodPrimitivePolynomial) {
  struct Register {
    const char* name;
    int width;
    std::uint32_t feedback, clear, set;
  } registers[] = {
      {"A", cc::kWidthA, cc::kFeedbackMaskA, cc::kClearMaskA, cc::kSetMaskA},
      {"B", cc::kWidthB, cc::kFeedbackMaskB, cc::kClearMaskB, cc::kSetMaskB},
      {"C", cc::kWidthC, cc::kFeedbackMaskC, cc::kClearMaskC, cc::kSetMaskC},
  };
  for (const auto& r : registers) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.set, ~r.clear);
    // Recover the recurrence from the real step function's output bits.
    std::uint32_t reg = 0x12345679u;
    std::vector<int> bits;
    // Twice the width in bits already fixes a recurrence of that length. The other half checks it,
    // as a later mismatch would lengthen it and fail the size check.
    for (int i = 0; i < 4 * r.width; ++i) {
      bits.push_back(static_cast<int>(cc::StepRegister(reg, r.feedback, r.clear, r.set)));
    }
    const Poly poly = ConnectionPolynomial(bits);
    ASSERT_EQ(static_cast<int>(poly.size()) - 1, r.width);
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) mask |= static_cast<std::uint64_t>(poly[i]) << i;
    // Berlekamp-Massey gives the register's polynomial with its coefficients reversed; reversal
    // keeps a polynomial primitive, so the answer holds for the register too.
    EXPECT_TRUE(IsPrimitive(mask, r.width));
  }
}

TEST(CipherRegisters, WidthsGivePairwiseCoprimePeriods) {
  auto gcd = [](std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
      const std::uint64_t t = a % b;
      a = b;
      b = t;
    }
    return a;
  };
  const std::uint64_t pa = (std::uint64_t{1} << cc::kWidthA) - 1;
  const std::uint64_t pb = (std::uint64_t{1} << cc::kWidthB) - 1;
  const std::uint64_t pc = (std::uint64_t{1} << cc::kWidthC) - 1;
  // The gcd of 2^a - 1 and 2^b - 1 is 2^gcd(a, b) - 1, so widths that share a factor fail: 4 and 6
  // would give 15 and 63, with gcd 3.
  EXPECT_EQ(gcd(pa, pb), 1u);
  EXPECT_EQ(gcd(pa, pc), 1u);
  EXPECT_EQ(gcd(pb, pc), 1u);
}
