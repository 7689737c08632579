// The library's application object: an empty specialisation of the
// application base, there so that the module's load finds an application
// object to initialise. The exports never use it.
#pragma once

#include "classlib/win_app.h"

namespace quillmark {

class CQuillmarkApp : public CWinApp {
 public:
  CQuillmarkApp() = default;
  ~CQuillmarkApp() override = default;
};

}  // namespace quillmark
