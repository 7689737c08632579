// Turning the names given into the names worked on: with -r, a directory
// stands for the regular files below it, found in a fixed order.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace quillmark::tool {

struct WalkOptions {
  bool recursive = false;
  bool oneFileSystem = false;            // enter no directory on another file system
  std::vector<std::string> include;      // when any: a file's name must match one
  std::vector<std::string> exclude;      // a file whose name matches one is left out
  std::vector<std::string> excludeDir;   // a directory whose name matches one is not entered
};

// One name to work on. A name the walk could not read (a directory it may
// not open) carries the reason, and fails with it at its place; every
// other name carries none.
struct WalkedName {
  std::string path;
  WalkFault fault;
};

// The names to work on. Without `recursive`, `names` as they are. With it,
// a name that leads to a directory (through a link too: it was given)
// stands for the files below it, depth first and each directory's entries
// sorted bytewise by name, so a directory's files come together and every
// run lists them in the same order. The walk follows no link it meets,
// and leaves out quietly whatever is not a regular file or a directory
// (links, devices, pipes, sockets), the files --include and --exclude
// leave out, and the directories of --exclude-dir and, with
// `oneFileSystem`, those on another file system than the name's. Every
// other name is kept as it is, at its place, whatever it names.
std::vector<WalkedName> ExpandNames(std::vector<std::string> names, const WalkOptions& options);

}  // namespace quillmark::tool
