#include "support/test_support.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "record/info_record.h"

namespace quillmark::testing {

using quillmark::kRecordSize;

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmark-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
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

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

CString ToCString(const std::string& bytes) {
  CString text;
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
  const std::string saved = before != nullptr ? before : "";
  if (key != nullptr) {
    ::setenv("QUILLMARK_KEY", key, 1);
  } else {
    ::unsetenv("QUILLMARK_KEY");
  }
  m_handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (before != nullptr) {
    ::setenv("QUILLMARK_KEY", saved.c_str(), 1);
  } else {
    ::unsetenv("QUILLMARK_KEY");
  }
  if (m_handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
  m_setInfo = reinterpret_cast<int (*)(const char*, const char*, const char*)>(
      ::dlsym(m_handle, "SetInfo"));
  m_getInfo = reinterpret_cast<int (*)(const char*, char*, char*)>(::dlsym(m_handle, "GetInfo"));
  if (m_setInfo == nullptr || m_getInfo == nullptr) throw std::runtime_error("no SetInfo or GetInfo");
}

LibraryWithKey::~LibraryWithKey() {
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
