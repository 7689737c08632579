// How often the presence rule would take a file's own last 24 bytes for a
// record, over a corpus of real files under many keys: the figure a wrong
// "yes" is judged by, since such a stamp overwrites the file's bytes.
//
//   presence_corpus [--random-keys N] [--key-classes] [--seed S] [--show K]
//                   [--generated N] KIND=LIST...
//   presence_corpus --labels FILE [--random-keys N] [--key-classes] [--seed S]
//
// Each LIST names files NUL-separated; every file is opened and its length
// and last 24 bytes read from disk. The keys are the built-in one and N
// random ones of 1 to 20 characters from seed S (half printable ASCII, half
// any byte but zero and the line ends), the same on every run. For each
// kind it prints the files, the trials (files times keys), the tails laid
// out as a record, those that are the end of a text file, those whose
// texts read as labels by the evidence they carry, and the trials in which
// the rule as built (JudgeTail) acts in place. --show prints the first K
// such trials: the file, the key and the texts. Each user has one key, so
// beside the rate over all trials each row gives the share of the kind's
// files that the worst key would overwrite, and how many keys overwrite
// any. --generated N adds N files of each kind of support/generated_files
// (zero-padded text records, text then NULs, a word then zeros), made in
// memory from seed S. --key-classes adds keys of the classes users pick:
// 100 that share a prefix ("New-Key-0", "New-Key-1", ...), every
// one-character key, 50 of 200 characters and 50 of bytes above 0x7F
// (UTF-8 words and any bytes).
//
// With --labels, FILE is tests/vectors/labels.tsv: one label a line, its
// encoding, letters and digits, short and long text split by tabs, with
// \xHH escapes; each is enciphered under every key and judged
// as a stamp's own record would be: the labels that would stack instead of
// being replaced are listed with their evidence.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "record/info_record.h"
#include "record/label_text.h"
#include "support/generated_files.h"
#include "support/tail_maker.h"
#include "support/test_support.h"

using namespace quillmark;

namespace {

constexpr std::size_t kEvidenceBuckets = 12;  // 0..10 and "11 or more"
constexpr std::size_t kMaxRandomKeyLength = 20;

struct Tail {
  std::uint64_t length = 0;
  RecordBytes bytes{};
};

struct Key {
  std::string text;  // empty: the built-in key
  Keystream keystream{};
  const char* keyClass = "built-in";
};

constexpr std::size_t kLongKeyLength = 200;

std::vector<Key> MakeKeys(std::size_t randomKeys, std::uint32_t seed, bool classes) {
  std::vector<Key> keys;
  keys.push_back({"", KeystreamFor(nullptr), "built-in"});
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < randomKeys; ++i) {
    const std::size_t length = 1 + rng() % kMaxRandomKeyLength;
    std::string text;
    while (text.size() < length) {
      const unsigned char byte = (i % 2 == 0) ? static_cast<unsigned char>(0x21 + rng() % 94)
                                              : static_cast<unsigned char>(1 + rng() % 255);
      if (byte == '\n' || byte == '\r') continue;
      text.push_back(static_cast<char>(byte));
    }
    keys.push_back({text, KeystreamFor(text.c_str()), "random"});
  }
  if (!classes) return keys;
  for (int i = 0; i < 100; ++i) {
    const std::string text = (i < 50 ? "New-Key-" : "project-2026-") + std::to_string(i);
    keys.push_back({text, KeystreamFor(text.c_str()), "shared-prefix"});
  }
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == '\n' || byte == '\r') continue;
    const std::string text(1, static_cast<char>(byte));
    keys.push_back({text, KeystreamFor(text.c_str()), "one-character"});
  }
  for (int i = 0; i < 50; ++i) {
    std::string text;
    while (text.size() < kLongKeyLength) text.push_back(static_cast<char>(0x20 + rng() % 95));
    keys.push_back({text, KeystreamFor(text.c_str()), "long"});
  }
  static const char* const kWords[] = {"\xc3\xa9t\xc3\xa9", "M\xc3\xbcller", "\xe6\x9d\xb1\xe4\xba\xac",
                                       "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", "\xce\xba\xce\xbb"};
  for (int i = 0; i < 50; ++i) {
    std::string text;
    if (i % 2 == 0) {
      text = std::string(kWords[i / 2 % 5]) + std::to_string(i);
    } else {
      for (std::size_t n = 1 + rng() % 16; n > 0; --n) text.push_back(static_cast<char>(0x80 + rng() % 128));
    }
    keys.push_back({text, KeystreamFor(text.c_str()), "non-ascii"});
  }
  return keys;
}

bool ReadTail(const std::string& path, Tail& tail) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) >= kRecordSize;
  if (ok) {
    tail.length = static_cast<std::uint64_t>(st.st_size);
    ok = pread(fd, tail.bytes.data(), kRecordSize, st.st_size - static_cast<off_t>(kRecordSize)) ==
         static_cast<ssize_t>(kRecordSize);
  }
  close(fd);
  return ok;
}

std::vector<std::string> ReadList(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> names;
  std::string name;
  while (std::getline(in, name, '\0')) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

std::string Escaped(const char* text, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out.push_back(static_cast<char>(byte));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

std::string KeyName(std::size_t index) {
  return index == 0 ? std::string("built-in") : "#" + std::to_string(index);
}

struct KindCounts {
  std::uint64_t files = 0, unreadable = 0, trials = 0, shaped = 0, textEnds = 0, inPlace = 0;
  std::array<std::uint64_t, kEvidenceBuckets> labelsByEvidence{};
  std::vector<std::uint32_t> inPlaceByKey;  // files each key would overwrite
};

void Judge(const std::string& path, const Tail& tail, const std::vector<Key>& keys,
           KindCounts& counts, std::size_t& shown, std::size_t show) {
  if (!HasRecordShape(tail.bytes)) {
    counts.trials += keys.size();
    return;
  }
  const bool textEnd = IsTextFileEnd(tail.bytes);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    ++counts.trials;
    ++counts.shaped;
    if (textEnd) {
      ++counts.textEnds;
      continue;
    }
    const RecordTexts texts = DecipherRecord(tail.bytes, keys[k].keystream);
    const auto* s = reinterpret_cast<const unsigned char*>(texts.shortText.data());
    const auto* l = reinterpret_cast<const unsigned char*>(texts.longText.data());
    if (!CheckLabel(s, texts.shortLength, kShortFieldSize).ok() ||
        !CheckLabel(l, texts.longLength, kLongFieldSize).ok()) {
      continue;
    }
    const std::size_t evidence = RecordEvidence(texts);
    ++counts.labelsByEvidence[evidence < kEvidenceBuckets ? evidence : kEvidenceBuckets - 1];
    if (JudgeTail(tail.bytes, tail.length, keys[k].keystream) == TailKind::record) {
      ++counts.inPlace;
      if (counts.inPlaceByKey.size() < keys.size()) counts.inPlaceByKey.resize(keys.size());
      ++counts.inPlaceByKey[k];
      if (shown++ < show) {
        std::printf("  in place: %s under key %s: \"%s\" / \"%s\" (evidence %zu), the tail \"%s\"\n",
                    path.c_str(), KeyName(k).c_str(),
                    Escaped(texts.shortText.data(), texts.shortLength).c_str(),
                    Escaped(texts.longText.data(), texts.longLength).c_str(), evidence,
                    Escaped(reinterpret_cast<const char*>(tail.bytes.data()), kRecordSize).c_str());
      }
    }
  }
}

// Thresholds the table shows: how many trials each would act on in place,
// so that one run compares the evidence a rule could ask for.
constexpr std::size_t kShownThresholds[] = {6, 7, 8, 9, 10};

void PrintHeader() {
  std::printf("%-26s %7s %10s %9s %9s %8s", "kind", "files", "trials", "shaped", "text-end", "labels");
  for (const std::size_t n : kShownThresholds) std::printf("  ev>=%-3zu", n);
  std::printf(" %9s %9s %10s %8s\n", "in-place", "rate", "worst-key", "keys>0");
}

void PrintRow(const char* kind, const KindCounts& c) {
  std::uint64_t labels = 0;
  for (const std::uint64_t n : c.labelsByEvidence) labels += n;
  std::printf("%-26s %7" PRIu64 " %10" PRIu64 " %9" PRIu64 " %9" PRIu64 " %8" PRIu64, kind, c.files,
              c.trials, c.shaped, c.textEnds, labels);
  for (const std::size_t n : kShownThresholds) {
    std::uint64_t atLeast = 0;
    for (std::size_t e = n; e < kEvidenceBuckets; ++e) atLeast += c.labelsByEvidence[e];
    std::printf(" %8" PRIu64, atLeast);
  }
  const double rate = c.trials ? static_cast<double>(c.inPlace) / static_cast<double>(c.trials) : 0;
  std::uint32_t worst = 0;
  std::size_t keysAny = 0;
  for (const std::uint32_t n : c.inPlaceByKey) {
    worst = n > worst ? n : worst;
    keysAny += n > 0 ? 1 : 0;
  }
  const double worstShare = c.files ? static_cast<double>(worst) / static_cast<double>(c.files) : 0;
  std::printf(" %9" PRIu64 " %9.2e %10.2e %8zu\n", c.inPlace, rate, worstShare, keysAny);
}

void Add(KindCounts& total, const KindCounts& c) {
  total.files += c.files;
  total.unreadable += c.unreadable;
  total.trials += c.trials;
  total.shaped += c.shaped;
  total.textEnds += c.textEnds;
  total.inPlace += c.inPlace;
  if (total.inPlaceByKey.size() < c.inPlaceByKey.size()) total.inPlaceByKey.resize(c.inPlaceByKey.size());
  for (std::size_t k = 0; k < c.inPlaceByKey.size(); ++k) total.inPlaceByKey[k] += c.inPlaceByKey[k];
  for (std::size_t e = 0; e < kEvidenceBuckets; ++e) total.labelsByEvidence[e] += c.labelsByEvidence[e];
}

int MeasureCorpus(const std::vector<std::string>& lists, const std::vector<Key>& keys,
                  std::size_t show, std::size_t generated, std::uint32_t seed) {
  std::printf("keys: %zu (the built-in one, random ones of 1 to %zu characters, and any classes asked)\n",
              keys.size(), kMaxRandomKeyLength);
  PrintHeader();
  KindCounts total;
  std::size_t shown = 0;
  const std::vector<std::string>& kinds = testing::GeneratedKinds();
  for (std::size_t kind = 0; kind < kinds.size() && generated > 0; ++kind) {
    KindCounts counts;
    testing::Choices choices(seed * 1000003u + kind);
    for (std::size_t i = 0; i < generated; ++i) {
      const testing::Bytes file = testing::GeneratedFile(kind, choices);
      Tail tail;
      tail.length = file.size();
      std::copy(file.end() - kRecordSize, file.end(), tail.bytes.begin());
      ++counts.files;
      Judge("gen:" + kinds[kind] + "#" + std::to_string(i), tail, keys, counts, shown, show);
    }
    PrintRow(("gen:" + kinds[kind]).c_str(), counts);
    Add(total, counts);
  }
  for (const std::string& argument : lists) {
    const std::size_t eq = argument.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "presence_corpus: %s is not KIND=LIST\n", argument.c_str());
      return 2;
    }
    const std::string kind = argument.substr(0, eq);
    KindCounts counts;
    for (const std::string& path : ReadList(argument.substr(eq + 1))) {
      Tail tail;
      if (!ReadTail(path, tail)) {
        ++counts.unreadable;
        continue;
      }
      ++counts.files;
      Judge(path, tail, keys, counts, shown, show);
    }
    PrintRow(kind.c_str(), counts);
    Add(total, counts);
  }
  PrintRow("all", total);
  std::printf("evidence of the tails whose texts read as labels (0..10, 11+):");
  for (const std::uint64_t n : total.labelsByEvidence) std::printf(" %" PRIu64, n);
  std::printf("\n");
  return 0;
}

// Per class of keys: trials, labels replaced in place, and those a stamp
// would not find again, as weak or as a text end: the zero-padded text
// rule (cipher bytes that read as labels as they are), or the end of a
// text file (both fields full); and of the labels with evidence enough,
// the trials and those left as text.
struct ClassCounts {
  std::uint64_t trials = 0, records = 0, weak = 0, rawText = 0, textFileEnd = 0, notText = 0;
  std::uint64_t strongTrials = 0, strongAsText = 0;  // of labels with evidence enough
};

int MeasureLabels(const std::string& file, const std::vector<Key>& keys) {
  std::size_t labels = 0, stacking = 0;
  // Labels by their evidence, the same under every key, so that one run
  // tells how many labels each threshold would leave weak.
  std::array<std::size_t, kEvidenceBuckets> byEvidence{};
  std::vector<std::pair<std::string, ClassCounts>> classes;
  auto classOf = [&](const char* name) -> ClassCounts& {
    for (auto& entry : classes) {
      if (entry.first == name) return entry.second;
    }
    classes.emplace_back(name, ClassCounts{});
    return classes.back().second;
  };
  std::uint64_t trials = 0, appends = 0, textEnds = 0;
  for (const testing::TableLabel& label : testing::ReadLabelTable(file)) {
    const std::string& shortText = label.shortText;
    const std::string& longText = label.longText;
    ++labels;
    std::size_t weakKeys = 0, textEndKeys = 0, evidence = 0;
    for (const Key& key : keys) {
      const RecordBytes record = EncipherRecord(shortText.c_str(), longText.c_str(), key.keystream);
      ++trials;
      const TailKind kind = JudgeTail(record, kRecordSize, key.keystream);
      evidence = RecordEvidence(DecipherRecord(record, key.keystream));
      ClassCounts& c = classOf(key.keyClass);
      ++c.trials;
      const bool strong = evidence >= kMinEvidence || (longText.empty() && evidence >= kMinEvidenceShortAlone);
      c.strongTrials += strong ? 1 : 0;
      if (kind == TailKind::record) {
        ++c.records;
        continue;
      }
      c.strongAsText += strong && kind == TailKind::text_end ? 1 : 0;
      if (kind == TailKind::text_end) {
        ++(IsTextFileEnd(record) ? c.textFileEnd : c.rawText);
      } else if (kind == TailKind::weak) {
        ++c.weak;
      } else {
        ++c.notText;
      }
      if (!strong) continue;  // short labels stack under every key alike
      ++appends;
      if (kind == TailKind::text_end) {
        ++textEndKeys;
        ++textEnds;
      } else {
        ++weakKeys;
      }
    }
    ++byEvidence[evidence < kEvidenceBuckets ? evidence : kEvidenceBuckets - 1];
    if (weakKeys + textEndKeys > 0) {
      ++stacking;
      std::printf("not found: %s \"%s\" / \"%s\": %zu letters, evidence %zu; under %zu of %zu keys"
                  " (%zu as a text end)\n",
                  label.encoding.c_str(), Escaped(shortText.data(), shortText.size()).c_str(),
                  Escaped(longText.data(), longText.size()).c_str(), label.letters, evidence,
                  weakKeys + textEndKeys, keys.size(), textEndKeys);
    }
  }
  std::printf("labels %zu, keys %zu, trials %" PRIu64 ": %zu labels with evidence enough not found under"
              " some key; %" PRIu64 " such trials (%" PRIu64 " as a text end)\n",
              labels, keys.size(), trials, stacking, appends, textEnds);
  std::printf("%-14s %9s %9s %9s %9s %9s %9s %10s %9s %9s\n", "key class", "trials", "in-place", "weak",
              "raw-text", "text-end", "not-text", "raw share", "strong", "lost");
  for (const auto& [name, c] : classes) {
    std::printf("%-14s %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64
                " %10.2e %9" PRIu64 " %9" PRIu64 "\n",
                name.c_str(), c.trials, c.records, c.weak, c.rawText, c.textFileEnd, c.notText,
                c.trials ? static_cast<double>(c.rawText) / static_cast<double>(c.trials) : 0.0, c.strongTrials,
                c.strongAsText);
  }
  std::printf("labels by evidence (0..10, 11+):");
  for (const std::size_t n : byEvidence) std::printf(" %zu", n);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t randomKeys = 0, show = 0, generated = 0;
  bool keyClasses = false;
  std::uint32_t seed = 2026;
  std::string labels;
  std::vector<std::string> lists;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--random-keys" && hasValue) {
      randomKeys = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && hasValue) {
      seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--show" && hasValue) {
      show = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--generated" && hasValue) {
      generated = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--key-classes") {
      keyClasses = true;
    } else if (arg == "--labels" && hasValue) {
      labels = argv[++i];
    } else {
      lists.push_back(arg);
    }
  }
  const std::vector<Key> keys = MakeKeys(randomKeys, seed, keyClasses);
  if (!labels.empty()) return MeasureLabels(labels, keys);
  if (lists.empty() && generated == 0) {
    std::fprintf(stderr,
                 "usage: presence_corpus [--random-keys N] [--key-classes] [--seed S] [--show K]\n"
                 "                       [--generated N] KIND=LIST...\n"
                 "       presence_corpus --labels FILE [--random-keys N] [--key-classes] [--seed S]\n");
    return 2;
  }
  return MeasureCorpus(lists, keys, show, generated, seed);
}
