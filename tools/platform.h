// The few things the tool needs from the operating system beyond files;
// one source file per platform implements them.
#pragma once

#include <string>

namespace quillmark::tool {

// Whether standard error is an interactive terminal (a progress bar is
// only drawn there, never into a pipe or a file).
bool StderrIsTerminal();

// Width of the terminal standard error writes to, in columns; 0 if unknown.
int StderrTerminalWidth();

// Puts standard input into binary mode, so names read from it arrive byte
// for byte (a no-op where there is no text mode).
void SetStdinBinary();

// The system's own message for an error code the file class reported
// (errno on POSIX, GetLastError() on Windows).
std::string SystemMessage(int osError);

}  // namespace quillmark::tool
