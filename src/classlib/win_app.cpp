#include "classlib/win_app.h"

#include <string>

namespace quillmark {
namespace {

// Written only at load and unload, which the loader serialises.
CWinApp* g_currentApp = nullptr;
bool g_moduleInitialized = false;

// "C:\dir\Quillmark.dll" or "/usr/lib/libquillmark.so.1" without the
// directory and everything from the first dot of the file name on.
std::string AppNameFrom(const char* moduleFileName) {
  if (moduleFileName == nullptr) return {};
  std::string name(moduleFileName);
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

}  // namespace

CWinApp::CWinApp(const char* appName) : m_appName(appName) { g_currentApp = this; }

CWinApp::~CWinApp() {
  if (g_currentApp == this) g_currentApp = nullptr;
}

int CWinApp::InitInstance() { return 1; }

int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return g_currentApp; }

bool AfxWinInit(ModuleHandle instance, ModuleHandle /*prevInstance*/, const char* cmdLine,
                int cmdShow, const char* moduleFileName) {
  if (CWinApp* app = AfxGetApp()) {
    app->m_hInstance = instance;
    app->m_lpCmdLine = cmdLine;
    app->m_nCmdShow = cmdShow;
    if (app->m_appName.IsEmpty()) app->m_appName = AppNameFrom(moduleFileName).c_str();
  }
  g_moduleInitialized = true;
  return true;
}

void AfxWinTerm() { g_moduleInitialized = false; }

bool AfxIsModuleInitialized() { return g_moduleInitialized; }

}  // namespace quillmark
