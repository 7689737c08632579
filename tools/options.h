// The tool's command line: its subcommands and their options, with the help
// each one shows, and the values parsing leaves behind for main.cpp to turn
// into a Request.
#pragma once

#include <string>
#include <vector>

#include "tree_walk.h"

namespace CLI {
class App;
}  // namespace CLI

namespace quillmark::tool {

// The names to work on, and how many at once.
struct BatchArguments {
  std::vector<std::string> files;
  std::string filesFrom;
  bool nulSeparated = false;
  unsigned jobs = 1;
  bool quiet = false;
  WalkOptions walk;
};

// A record text, as --NAME or as --NAME-hex.
struct TextArgument {
  std::string text;
  std::string hex;
};

// Every option of every subcommand, as parsed.
struct Options {
  BatchArguments batch;
  std::string keyFile;
  std::string oldKeyFile;  // rekey
  TextArgument shortText, longText;
  bool append = false;
  bool replace = false;
  bool dryRun = false;
  bool force = false;
  bool json = false;
  bool noGuess = false;  // take no tail for a record that no memory names
  std::string within;    // every name opened must lie beneath this directory
  bool preserveTimes = false;  // set, strip, rekey
  double waitSeconds = 0;
  std::string fromJson;  // set
};

struct Subcommands {
  CLI::App* set;
  CLI::App* get;
  CLI::App* strip;
  CLI::App* inspect;
  CLI::App* rekey;
};

// Makes `app` the tool's parser: its name, description and --version, one
// subcommand required, and each subcommand with its options, whose values
// parsing stores in `options`.
Subcommands DefineCommandLine(CLI::App& app, Options& options);

// The arguments (after the program's name) in the reversed order the
// parser takes them, with "--name=" split into "--name" and an empty
// value: the parser would otherwise take the next argument as the value.
std::vector<std::string> ArgumentsForParser(std::vector<std::string> given);

}  // namespace quillmark::tool
