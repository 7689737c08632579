// The module's load and unload steps on ELF platforms, attached to the
// shared library's loading and unloading. There is no process error mode.
#include <dlfcn.h>

#include <cstdlib>

#include "module/module_shell.h"

namespace {

void Unload() { quillmark::UnloadModule(); }

// Runs after every prioritised static initialiser, so after the
// application object is built. Unload is registered only now, with the
// same run-time list that destroys static objects: that list runs last in,
// first out, at dlclose and at exit alike, so the unload steps come before
// the application object's destruction. (A destructor-attribute function
// would run after it at exit.)
__attribute__((constructor)) void Load() {
  Dl_info self{};
  const bool found = dladdr(reinterpret_cast<void*>(&Load), &self) != 0;
  if (quillmark::LoadModule(found ? self.dli_fbase : nullptr, found ? self.dli_fname : nullptr)) {
    std::atexit(Unload);
  }
}

}  // namespace
