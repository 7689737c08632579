#include "module/quillmark_app.h"

namespace {

// The earliest static-initialisation priority open to programs (0 to 100
// belong to the compiler's run-time): it builds the application object
// before every other static object of the library, so it exists when the
// module's load steps run and is destroyed only after its unload steps.
constexpr int kFirstStaticPriority = 101;

// The one application object.
quillmark::CQuillmarkApp theApp __attribute__((init_priority(kFirstStaticPriority)));

}  // namespace
