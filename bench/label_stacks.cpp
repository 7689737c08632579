// What a second stamp does to the labels people write, by kind of label:
// each realistic label is stamped on a copy of a data file, then another
// label on top, under the built-in key and N random keys, once with the
// memory a stamp leaves and once without (the presence rule alone). Prints
// per kind the second stamps that added a record instead of replacing one,
// on average over the keys and under the worst key. Asserts nothing.
//
//   label_stacks [--random-keys N] [--seed S] [--dir DIR]
//
// DIR (default: a scratch directory under TMPDIR) must be on a file system
// that keeps user extended attributes for the "with memory" column to mean
// anything; the program says when it is not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "record/info_record.h"
#include "record/record_store.h"
#include "support/realistic_labels.h"
#include "support/test_support.h"

using namespace quillmark;
using namespace quillmark::testing;

namespace {

struct Count {
  std::size_t trials = 0;
  std::size_t stacked = 0;
};

// Stacked second stamps per kind of label, for one key.
std::map<std::string, Count> StacksUnder(const Keystream& keystream, const std::vector<RealisticLabel>& labels,
                                         const std::string& path, bool remember) {
  FileHandling handling;
  handling.remember = remember;
  std::map<std::string, Count> counts;
  const Bytes original = PlainBytes(300);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const RealisticLabel& first = labels[i];
    const RealisticLabel& second = labels[(i + 17) % labels.size()];
    ::unlink(path.c_str());
    WriteAll(path, original);
    const RecordBytes a = EncipherRecord(first.shortText.c_str(), first.longText.c_str(), keystream);
    const RecordBytes b = EncipherRecord(second.shortText.c_str(), second.longText.c_str(), keystream);
    StampRecord(path.c_str(), a, keystream, Placement::automatic, false, handling);
    const Outcome again = StampRecord(path.c_str(), b, keystream, Placement::automatic, false, handling);
    // Counted by the first label's kind: it is the one the second stamp
    // had to find again.
    Count& count = counts[first.kind + (first.longText.empty() ? ", alone" : ", with a long text")];
    ++count.trials;
    if (again.action != Action::replaced) ++count.stacked;
  }
  return counts;
}

std::string RandomKey(std::mt19937& random) {
  std::string key(1 + random() % 20, ' ');
  for (char& c : key) c = static_cast<char>(1 + random() % 255);
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  int randomKeys = 20;
  unsigned seed = 20270102;
  std::string dirArgument;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--random-keys" && i + 1 < argc) {
      randomKeys = std::atoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--dir" && i + 1 < argc) {
      dirArgument = argv[++i];
    } else {
      std::fprintf(stderr, "usage: label_stacks [--random-keys N] [--seed S] [--dir DIR]\n");
      return 2;
    }
  }
  ScratchDir scratch;
  const std::string path = (dirArgument.empty() ? scratch.path() : dirArgument) + "/label_stacks.dat";
  if (!scratch.KeepsUserAttributes() && dirArgument.empty()) {
    std::printf("note: %s keeps no user extended attributes; the memory column is the rule's\n",
                scratch.path().c_str());
  }
  std::vector<std::string> keys{""};
  std::mt19937 random(seed);
  for (int i = 0; i < randomKeys; ++i) keys.push_back(RandomKey(random));
  const std::vector<RealisticLabel> labels = RealisticLabels();

  // Per kind: the sum over keys and the worst key's share, for each column.
  struct Row {
    Count total[2];
    double worst[2] = {0, 0};
  };
  std::map<std::string, Row> rows;
  Row all;
  for (const std::string& key : keys) {
    const Keystream keystream = KeystreamFor(key.c_str());
    for (int remember = 0; remember < 2; ++remember) {
      Count keyAll;
      for (const auto& [kind, count] : StacksUnder(keystream, labels, path, remember != 0)) {
        Row& row = rows[kind];
        row.total[remember].trials += count.trials;
        row.total[remember].stacked += count.stacked;
        const double share = static_cast<double>(count.stacked) / static_cast<double>(count.trials);
        if (share > row.worst[remember]) row.worst[remember] = share;
        keyAll.trials += count.trials;
        keyAll.stacked += count.stacked;
      }
      all.total[remember].trials += keyAll.trials;
      all.total[remember].stacked += keyAll.stacked;
      const double share = static_cast<double>(keyAll.stacked) / static_cast<double>(keyAll.trials);
      if (share > all.worst[remember]) all.worst[remember] = share;
    }
  }
  std::printf("%zu labels, %zu keys (the built-in key and %d random ones, seed %u)\n", labels.size(),
              keys.size(), randomKeys, seed);
  std::printf("| label kind | trials | stacked, rule alone | worst key | stacked, with memory | worst key |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  auto print = [](const std::string& name, const Row& row) {
    auto pct = [](const Count& c) { return 100.0 * static_cast<double>(c.stacked) / static_cast<double>(c.trials); };
    std::printf("| %s | %zu | %.1f%% | %.1f%% | %.1f%% | %.1f%% |\n", name.c_str(), row.total[0].trials,
                pct(row.total[0]), 100.0 * row.worst[0], pct(row.total[1]), 100.0 * row.worst[1]);
  };
  for (const auto& [kind, row] : rows) print(kind, row);
  print("**every label**", all);
  return 0;
}
