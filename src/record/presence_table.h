// Every number of the presence rule in one place, each with the reason it
// has the value it has. The figures are in docs/reliability.md ("Telling a
// record from a file's own bytes"); scripts/measure-presence.sh measures
// them again, over real and generated files under thousands of keys, and
// bench/presence_corpus shows the trials each evidence threshold would act
// on, so a change here is made against a run of both. The rule takes the
// table as an argument (JudgeTail, ReadLabel), so that a test can hold
// every reader to each field of a table of its own.
#pragma once

#include <cstddef>

namespace quillmark {

struct PresenceTable {
  // Least evidence (letters and digits in words, LabelEvidence) of both
  // texts together on which a tail is acted on in place. Over 350,000
  // files and generated numeric ones under 501 keys: with 9, arrays ending
  // [..., x, y, 0] and zero-padded binaries are overwritten 5 to 8 times in
  // a million, any other file about once in ten million; with 8, 2e-5;
  // with 6, 6e-5 and more.
  std::size_t minEvidence;
  // The same for a short text alone (an empty long field), its whole
  // field: 7 let the padded binaries reach 1.7e-5, 8 adds no trial to 9's.
  std::size_t minEvidenceShortAlone;
  // The letters or digits a weak tail needs to be acted on when asked
  // (--force, --replace). A tail of one to three nonzero bytes then zeros
  // is what numeric and zero-padded files end in, and under most keys such
  // bytes decipher to a short label: one byte two times in three, with at
  // most 3 letters or digits. With 4, no such tail is ever cut or
  // overwritten; tails of 4 to 6 nonzero bytes are still taken 0.65-1.2% of
  // the time (200 random keys, 4 million tails of each size, half of them
  // bytes below 17), which is why the flags are for files known to be
  // stamped.
  std::size_t minEvidenceForced;
  // Least evidence on which fields laid out as a record are taken as the
  // file's own zero-padded text as they are, before deciphering, in both
  // fields together and in a short field alone. Over 8,000 generated
  // files ending in zero-padded text under 2,454 keys: with the record's
  // 9 and 8, a log cut off by NULs and a word then zeros were overwritten
  // by the worst key at 4 to 5 in 1,000 files (text that ends a field
  // short of 9 letters, " Server.\n", deciphers to 9 under some key); with
  // 7 and 6, 2 in 1,000; with 6 and 6, 1; with 6 and 5, none (under
  // 10,454 keys none, or with other files 4 trials, a file each). The
  // cost: a label whose cipher bytes read as such text is left to the
  // memory of stamped records, 7.7 in 10,000 trials of labels with
  // evidence enough under random keys, 2 of 537 labels under the built-in
  // key (of all label trials 1.5e-3; with 9 and 8, 1.0e-4).
  std::size_t minRawTextEvidence;
  std::size_t minRawTextEvidenceShortAlone;
  // Single-byte letters of 0xA0-0xFF the end of a text file may hold (with
  // a line end): with more, cipher output of two full fields passes for
  // one about once in 5,000 records; with 4, once in millions.
  std::size_t maxSingleByteLettersInTextEnd;
  // Bytes of the long field that text running on from a full short field
  // must reach before the tail is taken for the file's own text. A stamp
  // never writes raw text across the seam: a short text under 8 bytes
  // leaves zeros before the long field, and 10 cipher bytes are such text
  // under few keys. With 2, a string table's mangled name ("ZN5Smith" then
  // "8maxCountEPc") and an SQLite row's text before a number ("t histor"
  // then "y?", 0xF8) are text under every key; with 3, such rows lost 7 in
  // 1,000 files to the worst of 10,000 keys.
  std::size_t minSeamTextBytes;
  // Words in the raw bytes: bytes of ASCII letters and of two-byte UTF-8
  // characters in runs of at least minRawWordRun, minRawWordLetters of them
  // or more, whatever bytes stand between (the type tags and lengths of
  // BSON, msgpack and CBOR documents, "\xa7history\x90\xa5smith\xcb",
  // "t K\xc3\xb6ln\x00\x01caf\xc3\xa9"). A document's keys are the same in
  // every file of its schema, so one key that read them as labels took 4
  // to 12 in 1,000 such files; cipher output holds such words rarely
  // (docs/reliability.md has what it costs the labels found).
  std::size_t minRawWordRun;
  std::size_t minRawWordLetters;
  // A word of raw bytes (as minRawWordRun counts them) that runs across
  // the seam, from a full short field into the long one, is text no stamp
  // writes; with this many bytes it takes the tail for the file's own: an
  // SQLite row's text before a number ("\x05\x08\x17\x07\x18Bra" then
  // "vo?\xf8"), which with 7 still lost 3 in 1,000 files to the worst of
  // 10,000 keys. With 5, 6.1e-3 of label trials with evidence enough under
  // random keys are left to the memory (3.8e-3 with 7, 7.7e-4 before these
  // words counted at all).
  std::size_t minSeamWordLetters;
  // Fills: a field's text whose raw bytes repeat with a period of at most
  // maxFillPeriod bytes, over at least minFillBytes bytes and two periods,
  // is a file's own (data never written, padding, a debugger's fill), under
  // every key. Deciphered, such a field is the same text for every file
  // that holds the fill, so a key that reads it as a label takes every one
  // of them; 4 covers 0xDEADBEEF and float fills, and a stamp's field has
  // cipher bytes of that shape about once in 65,000 for a 4-byte text,
  // never a real label's worth.
  std::size_t maxFillPeriod;
  std::size_t minFillBytes;
  // Bytes both texts must start with alike before the short text counts
  // only past them (and past the token they cut): the fields are
  // enciphered from the same keystream, so the same bytes in both
  // decipher alike and would vouch twice. Noise shares 4 bytes about once
  // in four billion; files that repeat a string in both fields, and a
  // fill's first bytes, share them every time.
  std::size_t minSharedBytes;
  // Accented letters, signs and ASCII punctuation a single-byte text may
  // hold: length / otherBytesDivisor + otherBytesExtra, so that "été",
  // "Größe" and "Nº 5" pass while noise, which falls on 0x80-0xFF half of
  // the time, does not.
  std::size_t otherBytesDivisor;
  std::size_t otherBytesExtra;
  // Words of no word's shape a single-byte text may hold: letting one
  // through ("iPhone", "McKay") tripled the real files' tails taken for
  // records, since noise mixes cases at random.
  std::size_t maxOddWords;
  // Groups of letters and of digits one token of evidence may hold: "Rev2"
  // and "2026rc" are two, "a1b2" four, which noise makes and people do not.
  std::size_t maxTokenGroups;
  // Camel case ("MyProj") counts all but one in camelDiscount of its
  // letters: random cases make it often, though less often than any case.
  std::size_t camelDiscount;
  // A word capitalised at both ends ("GmbH") has at least this many
  // letters; shorter, such a pair is as likely noise.
  std::size_t minLettersCappedAtBothEnds;
  // UTF-8 lead bytes from here on start code points of U+40000 and above:
  // planes with no characters assigned, or for private use only.
  unsigned char firstHighPlaneLead;
};

inline constexpr PresenceTable kPresenceTable = {
    /*minEvidence=*/9,
    /*minEvidenceShortAlone=*/8,
    /*minEvidenceForced=*/4,
    /*minRawTextEvidence=*/6,
    /*minRawTextEvidenceShortAlone=*/5,
    /*maxSingleByteLettersInTextEnd=*/4,
    /*minSeamTextBytes=*/2,
    /*minRawWordRun=*/4,
    /*minRawWordLetters=*/9,
    /*minSeamWordLetters=*/5,
    /*maxFillPeriod=*/4,
    /*minFillBytes=*/4,
    /*minSharedBytes=*/4,
    /*otherBytesDivisor=*/3,
    /*otherBytesExtra=*/1,
    /*maxOddWords=*/0,
    /*maxTokenGroups=*/2,
    /*camelDiscount=*/4,
    /*minLettersCappedAtBothEnds=*/4,
    /*firstHighPlaneLead=*/0xF1,
};

}  // namespace quillmark
