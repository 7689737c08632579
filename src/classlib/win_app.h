// The application base of a library module, the small part of the platform
// application class that the module shell uses: one registered application
// object per module, set up at load and told of the module's end at unload.
#pragma once

#include "classlib/cstring.h"

namespace quillmark {

// The loaded module: its HINSTANCE on Windows, its base address elsewhere.
using ModuleHandle = void*;

class CWinApp {
 public:
  // Registers the object as the module's application object. A null name
  // leaves it to be taken from the module's file name at load.
  explicit CWinApp(const char* appName = nullptr);
  // Withdraws the registration.
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Runs once per load, after the module is initialised; nonzero for success.
  virtual int InitInstance();
  // Runs once per unload, before the module's termination. A library module
  // saves no settings; the result is ignored.
  virtual int ExitInstance();

  ModuleHandle m_hInstance = nullptr;
  const char* m_lpCmdLine = nullptr;
  int m_nCmdShow = 0;
  CString m_appName;
};

// The module's registered application object, or null.
CWinApp* AfxGetApp();

// Initialises the class library for the module: hands the module handle,
// command line and show state to the application object and, when it has
// no name yet, names it after `moduleFileName` without directory and
// extension. Opens no file. False on failure.
bool AfxWinInit(ModuleHandle instance, ModuleHandle prevInstance, const char* cmdLine,
                int cmdShow, const char* moduleFileName);

// Ends the class library's use for the module. The module registers no
// window class and makes no window, so there is nothing else to undo.
void AfxWinTerm();

// Whether AfxWinInit has run and AfxWinTerm has not since.
bool AfxIsModuleInitialized();

}  // namespace quillmark
