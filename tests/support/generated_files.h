// Files of the kinds that end in zero-padded text, generated: fixed-width
// text records (an 8-byte tag and a 16-byte description; 16-byte key and
// value fields; a 16-byte name field of 9 to 15 characters; game save
// slots), text followed by NUL bytes (a log cut off by a crash, a
// preallocated file, a string table, an ID3 tag's comment), and a short
// word then zeros. The presence rule must leave all of them alone under
// every key; tests/presence_rule_test.cpp holds it to that on a small
// corpus and bench/presence_corpus measures many under thousands of keys.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/tail_maker.h"
#include "support/test_support.h"

namespace quillmark::testing {

// The names of the kinds, in the order GeneratedFile takes them.
const std::vector<std::string>& GeneratedKinds();

// One file of kind `kind` (an index into GeneratedKinds), of 24 bytes or more.
Bytes GeneratedFile(std::size_t kind, Choices& choices);

}  // namespace quillmark::testing
