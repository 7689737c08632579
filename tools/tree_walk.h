// Turning the names given into the names worked on: with -r, a directory
// stands for the regular files below it, found in a fixed order.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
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
// other name carries none. A file the walk found in a directory also
// carries that directory and the file's identity, where the platform opens
// names below their directory: it is then opened as that directory's entry,
// never through a link, and only while it is the file the walk found.
struct WalkedName {
  std::string path;
  WalkFault fault;
  std::shared_ptr<const WalkedDirectory> directory;  // none for a name given
  FileIdentity identity;                             // with `directory`: the file found
  std::size_t nameAt = 0;                            // with `directory`: where its entry name starts
  Changed changed = Changed::nothing;                // with a fault: what took the file's place

  const char* EntryName() const { return path.c_str() + nameAt; }
  // A name worked on as it is, or one that fails with `fault` at its place.
  static WalkedName AsGiven(std::string path, WalkFault fault = {}) {
    return {std::move(path), fault, nullptr, {}, 0, Changed::nothing};
  }
};

// The names to work on. Without `recursive`, `names` as they are. With it,
// a name that leads to a directory (through a link too: it was given)
// stands for the files below it, depth first and each directory's entries
// sorted bytewise by name, so a directory's files come together and every
// run lists them in the same order; a path may be of any length. The walk follows no link it meets,
// and leaves out quietly whatever is not a regular file or a directory
// (links, devices, pipes, sockets), the files --include and --exclude
// leave out, and the directories of --exclude-dir and, with
// `oneFileSystem`, those on another file system than the name's. Every
// other name is kept as it is, at its place, whatever it names.
//
// Each file found below a directory is then looked up below that directory
// opened again (IdentityBelow), on up to `jobs` threads: its identity is
// the one the work must find. A file something else has taken the place of
// by then fails at its place, as one the walk could not read; one the
// look-up finds to be a link the listing showed as a file is left out.
std::vector<WalkedName> ExpandNames(std::vector<std::string> names, const WalkOptions& options,
                                    unsigned jobs = 1);

}  // namespace quillmark::tool
