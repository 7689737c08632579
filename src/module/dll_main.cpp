// The Windows module entry. The C run-time's own entry stands in front of
// it: on process attach it builds the static objects (the application
// object among them) before calling DllMain; on detach it calls DllMain
// first and then destroys them in reverse order.
#include <windows.h>

#include "module_shell.h"

namespace {

// Added to the process error mode at load, keeping the bits already set:
// no system dialog for a drive that is not ready or a file that cannot be
// found; a failure comes back to the caller as an error instead.
constexpr UINT kQuietErrorModes = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

bool Attach(HINSTANCE instance) {
  SetErrorMode(GetErrorMode() | kQuietErrorModes);
  // Names the application object after the module file. A name that does
  // not fit leaves the buffer truncated and terminated, which still works.
  char fileName[MAX_PATH] = {};
  GetModuleFileNameA(instance, fileName, sizeof fileName);
  return quillmark::LoadModule(instance, fileName);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return Attach(instance) ? TRUE : FALSE;
    case DLL_THREAD_ATTACH:
      return TRUE;
    case DLL_THREAD_DETACH:
      // The library keeps no per-thread data of its own; the run-time frees
      // its own after this returns.
      return TRUE;
    case DLL_PROCESS_DETACH:
      // Also reached after a failed attach, where it must do nothing.
      return quillmark::UnloadModule() ? TRUE : FALSE;
    default:
      return TRUE;
  }
}
