#include "support/test_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "record/info_record.h"

namespace quillmark::testing {

using quillmark::kRecordSize;

// mkdtemp writes the unique name over the X's in place, so the pattern must be a writable string
// and is stored after the call.
ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmark-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

bool ScratchDir::KeepsUserAttributes() const {
  const std::string probe = File(".attribute-probe");
  WriteAll(probe, Bytes{});
  const bool kept = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  ::unlink(probe.c_str());
  return kept;
}

std::string ScratchDir::PlainFile(const std::string& name, std::size_t size) const {
  const std::string path = File(name);
  WriteAll(path, PlainBytes(size));
  return path;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes FromString(const std::string& text) { return Bytes(text.begin(), text.end()); }

// For size 100, bytes 0 to 75 are patterned (7, 38, 69 and so on) and the last 24 are zero. The
// step 31 is odd, so the pattern repeats only after 256 bytes.
Bytes PlainBytes(std::size_t size) {
  Bytes bytes(size, 0);
  const std::size_t body = size >= kRecordSize ? size - kRecordSize : 0;
  for (std::size_t i = 0; i < body; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 7);
  return bytes;
}

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return static_cast<std::uint64_t>(st.st_size);
}

Bytes RecordOf(const std::string& shortText, const std::string& longText, const char* key) {
  const RecordBytes record = EncipherRecord(shortText.c_str(), longText.c_str(), KeystreamFor(key));
  return Bytes(record.begin(), record.end());
}

std::string MakeFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
  return path;
}

std::string MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // The name stays in the directory once the socket is closed; an open of
  // it fails all the same, listened on or not.
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  if (rc != 0) throw std::runtime_error("bind " + path + ": " + std::strerror(error));
  return path;
}

namespace {

// The user and group "nobody" on Debian.
constexpr uid_t kNobody = 65534;

}  // namespace

bool DropToUnprivilegedUser() {
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
    return false;
  }
  return ::geteuid() != 0;
}

namespace {

// What every mount of a test is called in /proc/self/mounts.
constexpr const char* kMountSource = "quillmark-test";
constexpr std::size_t kPageSize = 4096;

}  // namespace

ScratchMount::ScratchMount(std::string at, const std::string& type, const std::string& options)
    : m_at(std::move(at)), m_type(type) {
  if (::mkdir(m_at.c_str(), 0700) != 0 && errno != EEXIST) {
    m_whyNot = "mkdir " + m_at + ": " + std::strerror(errno);
  } else if (::mount(kMountSource, m_at.c_str(), m_type.c_str(), 0,
                     options.empty() ? nullptr : options.c_str()) != 0) {
    m_whyNot = "cannot mount a " + m_type + " here: " + std::strerror(errno);
  } else {
    m_mounted = true;
  }
}

ScratchMount::~ScratchMount() {
  if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
}

bool ScratchMount::MakeReadOnly() {
  // A remount ignores the source and the type; named all the same, since
  // valgrind takes a null type for a read of unaddressable bytes.
  return ::mount(kMountSource, m_at.c_str(), m_type.c_str(), MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void ScratchMount::Fill() {
  std::ofstream filler(File("filler"), std::ios::binary);
  const std::string page(kPageSize, 'f');
  while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
  }
}

void WriteFully(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    written += static_cast<std::size_t>(put);
  }
}

InodeFlag::InodeFlag(const std::string& path, long flag) : m_fd(::open(path.c_str(), O_RDONLY)) {
  // The kernel reads and writes an int, but the request's size is a long's;
  // a zeroed long keeps memory checkers from seeing the rest as undefined.
  if (m_fd < 0) {
    m_whyNot = "cannot open " + path + ": " + std::strerror(errno);
  } else if (::ioctl(m_fd, FS_IOC_GETFLAGS, &m_before) != 0) {
    m_whyNot = std::string("this file system has no inode flags: ") + std::strerror(errno);
  } else {
    long set = m_before | flag;
    m_set = ::ioctl(m_fd, FS_IOC_SETFLAGS, &set) == 0;
    if (!m_set) {
      m_whyNot = std::string("cannot set inode flags here (needs CAP_LINUX_IMMUTABLE): ") + std::strerror(errno);
    }
  }
}

InodeFlag::~InodeFlag() {
  if (m_set) ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_before);
  if (m_fd >= 0) ::close(m_fd);
}

std::string ChildEnd::Describe() const {
  if (notDropped) return "could not drop to an unprivileged user";
  if (timedOut) return "hung past its time limit";
  if (exited) return "exited with " + std::to_string(code);
  if (signal != 0) return std::string("killed by signal ") + ::strsignal(signal);
  return "ended in an unknown way";
}

ChildEnd WaitForChild(int pid, std::chrono::milliseconds limit) {
  // Polled rather than blocking, so that a hung child cannot hang the test.
  constexpr auto kPollInterval = std::chrono::milliseconds(2);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ChildEnd end;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return end;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      end.timedOut = true;
      return end;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

namespace {

// The first byte a child writes to its parent: it ran its body (and what
// the body said follows), or it could not drop to the user asked for.
constexpr char kBodyRan = 'r';
constexpr char kNotDropped = 'n';

ChildEnd ForkChild(const std::function<int(std::string&)>& body, std::chrono::milliseconds limit,
                   ChildUser user) {
  // Nothing of the parent's buffered output is left for the child to write
  // again (under a file-size limit it could not).
  std::fflush(nullptr);
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return {};
  }
  if (pid == 0) {
    ::close(channel[0]);
    if (user == ChildUser::unprivileged && !DropToUnprivilegedUser()) {
      WriteFully(channel[1], std::string(1, kNotDropped));
      ::_exit(0);
    }
    int code = 255;
    std::string report;
    try {
      code = body(report);
    } catch (...) {
      report = "the body threw an exception";
    }
    WriteFully(channel[1], kBodyRan + report);
    ::_exit(code);
  }
  ::close(channel[1]);
  ChildEnd end = WaitForChild(pid, limit);
  // The child is gone: what it wrote waits in the pipe. Read without
  // blocking, in case a process it started still holds the other end.
  ::fcntl(channel[0], F_SETFL, O_NONBLOCK);
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  if (!said.empty() && said[0] == kNotDropped) {
    end.notDropped = true;
  } else if (!said.empty() && said[0] == kBodyRan) {
    end.report = said.substr(1);
  } else {
    // An empty report means the body found nothing wrong: a child that
    // ended (exit, signal, time limit) before telling must not read so.
    end.report = "the child ended before its body told what it found";
  }
  return end;
}

}  // namespace

ChildEnd RunInChild(const std::function<int()>& body, std::chrono::milliseconds limit, ChildUser user) {
  return ForkChild([&](std::string&) { return body(); }, limit, user);
}

ChildEnd RunInChildTelling(const std::function<std::string()>& body, std::chrono::milliseconds limit,
                           ChildUser user) {
  return ForkChild(
      [&](std::string& report) {
        report = body();
        return 0;
      },
      limit, user);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned, so that a byte such as 0xef gives the indexes 14 and 15 and not a negative
  // one.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // Reads whole pairs: "0a" gives byte 10, and a single digit left at the end is ignored. A pair
  // such as "zz" makes stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

CString ToCString(const std::string& bytes) {
  CString text;
  // Added one at a time, because building from a C string would stop at the first zero byte.
  for (char ch : bytes) text += ch;
  return text;
}

std::string FromCString(const CString& text) {
  return std::string(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

namespace {

// Each instance gets a file name of its own: the loader would hand out the
// instance already loaded from the same path.
std::atomic<int> g_instances{0};

}  // namespace

LibraryWithKey::LibraryWithKey(const std::string& libraryPath, const std::string& scratchDir,
                               const char* key) {
  const std::string copy =
      scratchDir + "/libquillmark-copy-" + std::to_string(g_instances.fetch_add(1)) + ".so";
  std::filesystem::copy_file(libraryPath, copy, std::filesystem::copy_options::overwrite_existing);
  const char* before = std::getenv("QUILLMARK_KEY");
  // Copied because the setenv or unsetenv below may invalidate the pointer from getenv; `before`
  // itself is afterwards tested only for null.
  const std::string saved = before != nullptr ? before : "";
  if (key != nullptr) {
    ::setenv("QUILLMARK_KEY", key, 1);
  } else {
    ::unsetenv("QUILLMARK_KEY");
  }
  // RTLD_LOCAL keeps this copy's symbols from serving libraries loaded later, so several instances
  // can be open side by side.
  m_handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Restored before the handle is checked, so a failed load also leaves the environment as it was,
  // with an unset variable unset again.
  if (before != nullptr) {
    ::setenv("QUILLMARK_KEY", saved.c_str(), 1);
  } else {
    ::unsetenv("QUILLMARK_KEY");
  }
  if (m_handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
  m_setInfo = reinterpret_cast<int (*)(const char*, const char*, const char*)>(
      ::dlsym(m_handle, "SetInfo"));
  m_getInfo = reinterpret_cast<int (*)(const char*, char*, char*)>(::dlsym(m_handle, "GetInfo"));
  // The two forwarding methods call these pointers without a test, so an object must not come into
  // being without both.
  if (m_setInfo == nullptr || m_getInfo == nullptr) throw std::runtime_error("no SetInfo or GetInfo");
}

LibraryWithKey::~LibraryWithKey() {
  // Both function pointers lead into the loaded copy and must not be called after this.
  if (m_handle != nullptr) ::dlclose(m_handle);
}

int LibraryWithKey::SetInfo(const char* path, const char* shortText, const char* longText) const {
  return m_setInfo(path, shortText, longText);
}

int LibraryWithKey::GetInfo(const char* path, char* shortOut, char* longOut) const {
  return m_getInfo(path, shortOut, longOut);
}

bool WaitUntilBlockedInOpen(int pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
  for (int tries = 0; tries < 2000; ++tries) {
    // The number of the system call the process is blocked in, first.
    std::ifstream in(file);
    long number = -1;
    if (in >> number && (number == SYS_openat || number == SYS_open)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string ReadOnlySysfsFile() {
  // The slab caches' counters are 0400; a few directories are enough.
  std::error_code error;
  int looked = 0;
  for (const auto& cache : std::filesystem::directory_iterator("/sys/kernel/slab", error)) {
    if (++looked > 20) break;
    for (const auto& entry : std::filesystem::directory_iterator(cache.path(), error)) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0400) {
        return entry.path().string();
      }
    }
  }
  return "";
}

namespace {

std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() + 1 && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<TableLabel> ReadLabelTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the label table " + path);
  std::vector<TableLabel> labels;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> columns;
    std::stringstream split(line);
    for (std::string column; std::getline(split, column, '\t');) columns.push_back(column);
    columns.resize(4);
    labels.push_back({columns[0], std::stoul(columns[1]), Unescaped(columns[2]), Unescaped(columns[3])});
  }
  return labels;
}

}  // namespace quillmark::testing
