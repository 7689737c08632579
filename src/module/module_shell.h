// The steps the module runs when the host loads and unloads it, the same on
// every platform; the platform's entry file calls them at the right moments.
#pragma once

#include "classlib/win_app.h"

namespace quillmark {

// Initialises the class library for the module, then runs the application
// object's InitInstance. On failure undoes what ran (ExitInstance when
// InitInstance failed, then AfxWinTerm) and returns false.
bool LoadModule(ModuleHandle instance, const char* moduleFileName) noexcept;

// Runs the application object's ExitInstance, then AfxWinTerm. Does nothing
// and returns false when no load succeeded before.
bool UnloadModule() noexcept;

}  // namespace quillmark
