#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "platform.h"

namespace quillmark::tool {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int StderrTerminalWidth() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void SetStdinBinary() {}

std::string SystemMessage(int osError) { return std::strerror(osError); }

}  // namespace quillmark::tool
