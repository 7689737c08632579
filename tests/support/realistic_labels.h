// Labels as people write them on files, for the tests and benchmarks that
// ask what a second stamp does: names, versions, statuses, departments,
// dates, tickets, serials, short hashes, single words of other scripts,
// emoji and Windows-1252 words, each alone and beside long texts, and long
// texts with an empty short text.
#pragma once

#include <string>
#include <vector>

namespace quillmark::testing {

struct RealisticLabel {
  std::string kind;  // "name", "version", ..., "empty short"
  std::string shortText;
  std::string longText;
};

// Over 500 labels, every kind alone and with each long text, each text
// within its field (8 and 16 bytes); no label has two empty texts.
std::vector<RealisticLabel> RealisticLabels();

}  // namespace quillmark::testing
