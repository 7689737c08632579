#include "module/module_shell.h"

namespace quillmark {
namespace {

// The command line and show state a library module hands to its
// application object: it has neither of its own.
constexpr const char* kNoCommandLine = "";
constexpr int kNoShowState = 0;

// Whether the last load succeeded and no unload has run since; the loader
// serialises load and unload.
bool g_loaded = false;

}  // namespace

bool LoadModule(ModuleHandle instance, const char* moduleFileName) noexcept {
  try {
    if (!AfxWinInit(instance, nullptr, kNoCommandLine, kNoShowState, moduleFileName)) {
      AfxWinTerm();
      return false;
    }
    if (CWinApp* app = AfxGetApp()) {
      if (!app->InitInstance()) {
        app->ExitInstance();
        AfxWinTerm();
        return false;
      }
    }
  } catch (...) {
    AfxWinTerm();
    return false;
  }
  g_loaded = true;
  return true;
}

bool UnloadModule() noexcept {
  if (!g_loaded) return false;
  g_loaded = false;
  try {
    if (CWinApp* app = AfxGetApp()) app->ExitInstance();
  } catch (...) {
    // The result of ExitInstance is ignored; so is its failure.
  }
  AfxWinTerm();
  return true;
}

}  // namespace quillmark
