// SPDX-License-Identifier: MIT
// A C++ host program with classes of its own named as an MFC-style
// application names them, and as the library's core names its internal
// ones: CString, CFile, CFileException, CLfsrCipher, CWinApp. Their member
// functions are defined here, out of line, with the signatures the core's
// classes have. Linked against the static library, the host must still
// link (no duplicate definition) and both sides must keep their own
// classes: the library's records come back, and the host's CFile still
// does what the host wrote. Through the shared library, whose only exports
// are the two functions, the same must hold.
//
//   clash_host DIRECTORY     (exit status 0 when every check holds)
#include <quillmark/quillmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

class CString {
 public:
  CString() = default;
  CString(const char* text);  // NOLINT(google-explicit-constructor)
  int GetLength() const;
  const char* GetString() const;

 private:
  std::string m_text;
  int m_extra = 0;  // a layout unlike the core's
};

CString::CString(const char* text) : m_text(text), m_extra(1) {}
int CString::GetLength() const { return static_cast<int>(m_text.size()) + m_extra; }
const char* CString::GetString() const { return m_text.c_str(); }

class CFileException {
 public:
  virtual ~CFileException();
  int m_cause = 0;
};
CFileException::~CFileException() = default;

// The host's file class: it only counts what is asked of it.
class CFile {
 public:
  CFile() = default;
  ~CFile();
  bool Open(const char* path, CFileException* error);
  void Seek(std::uint64_t position);
  unsigned Read(void* buffer, unsigned count);
  void Write(const void* buffer, unsigned count);
  void SetLength(std::uint64_t length);
  void Close();
  void Abort() noexcept;

  int calls = 0;
};

CFile::~CFile() = default;
bool CFile::Open(const char* path, CFileException* error) {
  ++calls;
  if (error != nullptr) error->m_cause = 42;
  return path != nullptr && std::strcmp(path, "host-only") == 0;
}
void CFile::Seek(std::uint64_t) { ++calls; }
unsigned CFile::Read(void*, unsigned) { return static_cast<unsigned>(++calls); }
void CFile::Write(const void*, unsigned) { ++calls; }
void CFile::SetLength(std::uint64_t) { ++calls; }
void CFile::Close() { ++calls; }
void CFile::Abort() noexcept { ++calls; }

class CLfsrCipher {
 public:
  CLfsrCipher();
  virtual ~CLfsrCipher();
  virtual void Transform(const char* key, CString& text);
  virtual void SetKey(const char* key);
  int transforms = 0;
};
CLfsrCipher::CLfsrCipher() = default;
CLfsrCipher::~CLfsrCipher() = default;
void CLfsrCipher::Transform(const char*, CString&) { ++transforms; }
void CLfsrCipher::SetKey(const char*) { ++transforms; }

class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  virtual int InitInstance();
  virtual int ExitInstance();
  const char* m_name;
};
CWinApp::CWinApp(const char* appName) : m_name(appName) {}
CWinApp::~CWinApp() = default;
int CWinApp::InitInstance() { return 7; }
int CWinApp::ExitInstance() { return 8; }

static CWinApp theHostApp("host");
CWinApp* AfxGetApp() { return &theHostApp; }

static int failures = 0;
static void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "clash_host: check failed: %s\n", what);
    ++failures;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: clash_host DIRECTORY\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/clash_host.dat";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  static const char zeros[100] = {};
  Check(file != nullptr && std::fwrite(zeros, 1, sizeof zeros, file) == sizeof zeros &&
            std::fclose(file) == 0,
        "make the test file");

  // The library with its own classes: a full round trip, the long text cut.
  Check(SetInfo(path.c_str(), "HostRev", "a long text that is cut") == 1, "SetInfo");
  char shortOut[9] = {};
  char longOut[17] = {};
  Check(GetInfo(path.c_str(), shortOut, longOut) == 1, "GetInfo");
  Check(std::strcmp(shortOut, "HostRev") == 0, "the short text comes back");
  Check(std::strcmp(longOut, "a long text that") == 0, "the long text comes back, cut to 16");
  Check(SetInfo((path + ".missing").c_str(), "x", "y") == 0, "a missing file gives 0");

  // The host's classes are still the host's.
  CFile hostFile;
  CFileException error;
  Check(hostFile.Open("host-only", &error) && error.m_cause == 42, "the host's CFile::Open");
  hostFile.Close();
  Check(hostFile.calls == 2, "the host's CFile counts its calls");
  CString text("abc");
  Check(text.GetLength() == 4, "the host's CString");
  CLfsrCipher cipher;
  cipher.SetKey("k");
  cipher.Transform("k", text);
  Check(cipher.transforms == 2, "the host's CLfsrCipher");
  Check(AfxGetApp()->InitInstance() == 7 && AfxGetApp()->ExitInstance() == 8, "the host's CWinApp");

  if (failures == 0) std::puts("clash_host: ok");
  return failures == 0 ? 0 : 1;
}
