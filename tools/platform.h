// The few things the tool needs from the operating system beyond what the
// core's file class does; one source file per platform implements them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classlib/status.h"

namespace quillmark::tool {

// Whether standard error is an interactive terminal (a progress bar is
// only drawn there, never into a pipe or a file).
bool StderrIsTerminal();
// Whether standard output is one: the bar is then taken off before a line.
bool StdoutIsTerminal();

// Width of the terminal standard error writes to, in columns; 0 if unknown.
int StderrTerminalWidth();

// The program's arguments after its name, as the user wrote them: on
// Windows from the wide command line, in UTF-8, and the core is told its
// names are UTF-8 (NamesInUtf8), so that a name the ANSI code page cannot
// spell is opened and shown as it is; on Linux the bytes given.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Opens the file at `path`, a name as the tool holds names, to read bytes.
std::FILE* OpenToRead(const std::string& path);

// Puts standard input into binary mode, so names read from it arrive byte
// for byte (a no-op where there is no text mode).
void SetStdinBinary();

// The system's own message for an error code the file class reported
// (errno on POSIX, GetLastError() on Windows).
std::string SystemMessage(int osError);

// Keeps the process alive when a write passes the file-size limit
// (SIGXFSZ): that write then fails by itself, and the batch goes on.
void IgnoreFileSizeSignal();

// Keeps the process alive when standard output is a pipe whose reader
// has gone (SIGPIPE): the write then fails with EPIPE, and the batch
// stops in order. A no-op where there is no such signal.
void IgnoreBrokenPipeSignal();
// Keeps the process alive when a strip holds a write lease and another
// process opens the file (SIGIO, the kernel's default lease-break signal):
// the opener waits the moment until the cut is done and the lease given
// back. A no-op where there is no such signal.
void IgnoreLeaseBreakSignal();

// Around a write to standard output by the C run-time (fwrite, fflush):
// ClearOutputError before it, and after it failed OutputErrorCode, the
// system's code of the failure, which SystemMessage and IsBrokenPipeError
// read (errno on POSIX; on Windows the run-time's _doserrno, the system's
// own code, since errno's numbers are not the system's); an I/O error's
// code when the failure left none.
void ClearOutputError();
int OutputErrorCode();

// Whether `osError`, from a failed write, says the reader went away.
bool IsBrokenPipeError(int osError);
// The number of SIGPIPE, with which a shell reports a writer ended by it
// (128 + 13 = 141 on Linux).
int BrokenPipeSignalNumber();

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

// ---- threads ----------------------------------------------------------------
// The batch's threads, a mutex and a condition variable: the standard
// library's on POSIX; on Windows the system's own, since the MinGW
// compilers' win32 thread model (the one that gives a DLL that can be
// loaded and freed for ever) has no std::thread, std::mutex or
// std::condition_variable, and the posix one brings winpthreads.

// Threads that each run one body, started together and joined together.
class WorkerThreads {
 public:
  // Starts `count` threads that each run `body`, as many as the system
  // gives: none at all when it gives none. `body` must not throw.
  WorkerThreads(std::size_t count, std::function<void()> body);
  // JoinAll must have come first: as with std::thread, a thread still
  // running here ends the process, where a wait could hang it.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // How many were started.
  std::size_t count() const;
  // Waits for every thread to end.
  void JoinAll();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// A mutex, for std::lock_guard and std::unique_lock.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  friend class ConditionVariable;
  struct State;
  std::unique_ptr<State> m_state;
};

// A condition variable on a Mutex. A wait may also end without a notify;
// the waiter looks again at what it waits for.
class ConditionVariable {
 public:
  ConditionVariable();
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // `lock` holds its mutex, and holds it again when the wait ends.
  void Wait(std::unique_lock<Mutex>& lock);
  void WaitFor(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout);
  void NotifyOne();
  void NotifyAll();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Which file a name leads to, following symbolic links: two names of one
// file (hard links, symbolic links, "a" and "./a") give the same identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  bool operator==(const FileIdentity& other) const {
    return device == other.device && index == other.index;
  }
};
// What a name leads to, following symbolic links, as one look-up sees it.
enum class NameKind {
  unknown,    // the look-up failed: the work on it says why
  regular,    // a regular file
  directory,
  other,      // a device, pipe or socket: never opened
};
// False when the name leads to nothing that can be looked at (`kind` is
// then unknown).
bool IdentityOf(const char* path, FileIdentity& identity, NameKind& kind);
// The same look-up, for a name whose identity is not needed.
NameKind KindOfName(const char* path);

// A name too long for the system to take whole (on Linux one of PATH_MAX
// bytes or more, which it refuses with ENAMETOOLONG). A walk reaches such
// files below their directories and names them so in what it prints, so
// a dump or a list of its names holds them too; such a name is opened as
// the entry of its directory, which is opened a part at a time, as the
// system resolves a whole name (links on the way followed).
bool NameTooLongToTakeWhole(const std::string& path);

// The directory of such a name, opened (`handle`, which the caller closes
// with CloseDirectoryHandle), where the entry's name starts in the path,
// and which file the entry is, not following a link.
struct DirectoryOfName {
  std::intptr_t handle = -1;
  std::size_t entryAt = 0;
  FileIdentity entry;
  bool entryIsLink = false;
};
// False with the reason when the directory cannot be opened or the entry
// looked up.
bool OpenDirectoryOfName(const std::string& path, DirectoryOfName& opened, Failure& fault);
void CloseDirectoryHandle(std::intptr_t handle);

// The error code the file class gives for a directory, and for the other
// things that are no regular file (devices, pipes, sockets).
int DirectoryErrorCode();
int NotRegularFileErrorCode();

// Whether `osError`, from an open the file class refused, says the name
// is a directory (EISDIR; ERROR_DIRECTORY_NOT_SUPPORTED on Windows).
bool IsDirectoryError(int osError);

// Whether `osError` says no descriptor was left to open with: the
// process's limit of open files was reached (EMFILE, ERROR_TOO_MANY_OPEN_FILES),
// or the system's (ENFILE). What the tool holds open can then be given
// back and the open tried again.
bool IsOutOfDescriptorsError(int osError);
// Such a failure in words, naming the limit that was reached (on Linux
// the soft RLIMIT_NOFILE, which ulimit -n sets).
std::string OutOfDescriptorsReason(int osError);

// ---- walking directories (-r) ---------------------------------------------

// Why the walk could not read a directory, as the file class says it.
using WalkFault = Failure;

enum class EntryKind {
  file,       // a regular file
  directory,  // a directory, not reached through a link
  other,      // a symbolic link or reparse point, device, pipe or socket
  unnamable,  // a name the tool cannot pass on (Windows: one UTF-8 cannot carry,
              // an unpaired surrogate)
};

struct DirectoryEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
};

// A directory the walk entered: its name in the directory above (for the
// walk's start, the name given), and which directory it was.
struct WalkedDirectory {
  std::shared_ptr<const WalkedDirectory> parent;  // none for the walk's start
  std::string name;
  FileIdentity identity;
};

// The directories from `directory` up to the walk's start, the start last.
inline std::vector<std::shared_ptr<const WalkedDirectory>> ChainUpFrom(
    const std::shared_ptr<const WalkedDirectory>& directory) {
  std::vector<std::shared_ptr<const WalkedDirectory>> chain;
  for (auto at = directory; at != nullptr; at = at->parent) chain.push_back(at);
  return chain;
}

// How many of a thread's kept directories (`links`, the start first, each
// with its `directory`) are the start of `chain` (ChainUpFrom): those are
// kept, the rest opened again below them.
template <typename Link>
std::size_t KeptDepth(const std::vector<Link>& links,
                      const std::vector<std::shared_ptr<const WalkedDirectory>>& chain) {
  std::size_t depth = 0;
  while (depth < links.size() && depth < chain.size() &&
         links[depth].directory == chain[chain.size() - 1 - depth]) {
    ++depth;
  }
  return depth;
}

// Whether files the walk finds are opened below their directory
// (OpenWalkedDirectory) rather than by their whole path.
bool OpensBelowDirectories();

// Opens the directory the walk entered again, on the calling thread: its
// start by the name given, each directory below as an entry of the one
// above, never through a link, and each only while it is the directory the
// walk entered. `handle` then belongs to the thread (a descriptor kept for
// the next file of the same directories) until its next call. False with
// the reason when a directory cannot be opened; `changed` says when one is
// no longer the directory the walk entered (it was moved or removed, or a
// link, a file or another directory took its name).
bool OpenWalkedDirectory(const std::shared_ptr<const WalkedDirectory>& directory,
                         std::intptr_t& handle, WalkFault& fault, bool& changed);

// Gives back the descriptors the calling thread keeps for
// OpenWalkedDirectory (the next call opens again what it needs), all of
// them or, with `keepLast`, all but the handle its last call gave, which
// the caller still uses. Whether any was given back: an open that found
// no descriptor left (IsOutOfDescriptorsError) is then worth trying again.
bool ReleaseWalkedDirectories(bool keepLast);

// Closes the directories the calling thread keeps open for
// OpenWalkedDirectory, so that its next call opens each of them again, as
// a thread that never called it does. The walk's look-up calls it when it
// is done: the work then opens every directory anew at its own moment,
// and finds one moved since the look-up just as every worker of a batch
// does, whatever the number of jobs.
void CloseWalkedDirectories();

// What took the place of something the walk found.
enum class Changed {
  nothing,
  file,       // a link, or anything but a regular file, has the file's name
  directory,  // a directory on its path is no longer the one the walk entered
  outside,    // under --within: the name leads outside the directory, or through a link
};

// Which file the entry `name` of the walked `directory` is, looked up below
// the directory opened again (OpenWalkedDirectory), without following a
// link. False with the reason when it cannot be looked up; `changed` says
// when that is because something else took the place of the file or of a
// directory on its path. False with no reason (fault ok) when the entry
// is what the walk leaves out and the listing could not tell: Wine lists a
// Unix link to a file as that file.
bool IdentityBelow(const std::shared_ptr<const WalkedDirectory>& directory, const char* name,
                   FileIdentity& identity, WalkFault& fault, Changed& changed);

// Whether `osError`, from an open below a directory, says the entry is no
// longer the file the walk found there: a link, or another file.
bool IsReplacedEntryError(int osError);

// Whether names in a directory match without regard to case (Windows);
// the walk's patterns then match so too.
bool NamesIgnoreCase();

// The name of entry `name` of the directory `directory` was reached by.
std::string JoinPath(const std::string& directory, const std::string& name);

// Whether `path` leads to a directory, following symbolic links: a name
// given by the user is taken where it leads.
bool IsDirectory(const std::string& path);

// The directory of --within, which every name the tool opens must lie
// beneath: opened once, and known by its path made absolute (the current
// directory before a relative one), so that names can be set against it.
struct WithinDirectory {
  std::intptr_t handle = -1;  // a descriptor taking the directory (POSIX)
  std::string absolute;       // its path from the root, without "." parts or doubled slashes
  std::string given;          // as the user wrote it, for messages
  FileIdentity identity;
};

// Opens `path` for --within; false with the reason in `fault`, or with
// `supported` false where the platform cannot resolve names beneath a
// directory without following links (Windows).
bool OpenWithin(const std::string& path, WithinDirectory& within, WalkFault& fault, bool& supported);

// The part of `path` below `within`: `path` made absolute as the
// directory's path was, without "." parts or doubled slashes, and holding
// no "..". False when `path` does not lie below the directory by its
// spelling; whether it does on the disk, no link followed, the open says.
bool PathWithin(const WithinDirectory& within, const std::string& path, std::string& below);

// Whether `path` lies beneath `within` and leads there with no link on its
// way, looked up without opening what it names; else false with the
// system's code in `osError` (0 when its spelling lies outside).
bool ResolvesWithin(const WithinDirectory& within, const std::string& path, int& osError);

// Whether the directory that `path` names beneath `within` (no link
// followed on the way; empty `below`: the directory itself) is the one of
// `identity`.
bool DirectoryWithinIs(const WithinDirectory& within, const std::string& below, const FileIdentity& identity);

// Whether the tool runs with privileges that the writers of a tree may
// lack (root, or set-user-ID), so that a name they control could lead it
// to a file of its own.
bool RunsPrivileged();

// Whether another user could change where `path` leads: a directory on
// its way (the current one for a relative path) belongs to another user,
// or lets others replace its entries (group- or world-writable without
// the sticky bit). `seen` holds directories already found safe.
bool OthersCanRedirect(const std::string& path, std::vector<std::string>& seen);

// A directory opened for the walk. Entries are opened below it by name, so
// a directory the walk entered is never left for a link that replaced it.
class WalkDirectory {
 public:
  WalkDirectory();
  ~WalkDirectory();
  WalkDirectory(WalkDirectory&&) noexcept;
  WalkDirectory& operator=(WalkDirectory&&) noexcept;

  // Opens the directory a name given by the user leads to.
  bool Open(const std::string& path, WalkFault& fault);
  // Opens its subdirectory `name` without following a link. False with
  // fault.status ok when the entry is no longer a directory (it was
  // replaced by a link, say): it is skipped.
  bool OpenEntry(const std::string& name, WalkDirectory& child, WalkFault& fault) const;
  // Its entries but "." and "..", in the order the system gives them.
  bool List(std::vector<DirectoryEntry>& entries, WalkFault& fault);
  // Which file system it is on (the device, the volume serial number).
  bool FileSystem(std::uint64_t& id, WalkFault& fault) const;
  // Which directory it is (where OpensBelowDirectories; else zeros).
  bool Identity(FileIdentity& identity, WalkFault& fault) const;
  // Gives back what it holds open, for a walk that ran out of descriptors
  // (IsOutOfDescriptorsError) while it is below this directory: the next
  // call that needs it opens it again, as an entry of the directory above
  // (the start by the name given), never through a link and only while it
  // is the directory it was: else that call fails with a code
  // IsReplacedEntryError knows. Whether anything was given back.
  bool Release();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace quillmark::tool
