// The GoogleTest side of the test support: the fixture of the tests that
// work on files of their own. Only GoogleTest programs include it; the
// fuzzers and the benchmarks link the support library without it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace quillmark::testing {

// A test on the files of a scratch directory of its own, with QUILLMARK_KEY
// unset, so that what it starts (a copy of the library, the tool) takes the
// built-in key.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("QUILLMARK_KEY"); }
  // A file that carries no record (ScratchDir::PlainFile).
  std::string Plain(const std::string& name, std::size_t size = kPlainFileSize) {
    return dir.PlainFile(name, size);
  }

  ScratchDir dir;
};

}  // namespace quillmark::testing
