// The few things the tool needs from the operating system beyond what the
// core's file class does; one source file per platform implements them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmark::tool {

// Whether standard error is an interactive terminal (a progress bar is
// only drawn there, never into a pipe or a file).
bool StderrIsTerminal();
// Whether standard output is one: the bar is then taken off before a line.
bool StdoutIsTerminal();

// Width of the terminal standard error writes to, in columns; 0 if unknown.
int StderrTerminalWidth();

// Puts standard input into binary mode, so names read from it arrive byte
// for byte (a no-op where there is no text mode).
void SetStdinBinary();

// The system's own message for an error code the file class reported
// (errno on POSIX, GetLastError() on Windows).
std::string SystemMessage(int osError);

// Keeps the process alive when a write passes the file-size limit
// (SIGXFSZ): that write then fails by itself, and the batch goes on.
void IgnoreFileSizeSignal();

// From now on SIGINT, SIGTERM and SIGHUP (where they exist) do not end the
// process but are recorded for StopSignal(), so that a batch can finish
// the files it has started. One that the process was started ignoring
// stays ignored.
void CatchStopSignals();
// The first stop signal received since CatchStopSignals(), or 0. Cheap
// enough to ask before every file.
int StopSignal();
// "SIGINT" and the like.
const char* SignalName(int signal);

// Gives the calling thread a descriptor table of its own (Linux), so that
// the opens and closes of many threads working on files at once do not
// all wait on the one table's lock; a no-op elsewhere. For threads that
// only open and close files of their own.
void GiveThreadItsOwnDescriptors();

// Which file a name leads to, following symbolic links: two names of one
// file (hard links, symbolic links, "a" and "./a") give the same identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  bool operator==(const FileIdentity& other) const {
    return device == other.device && index == other.index;
  }
};
// False when the name leads to nothing that can be looked at.
bool IdentityOf(const char* path, FileIdentity& identity);

}  // namespace quillmark::tool
