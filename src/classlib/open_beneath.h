// Opening a path beneath a directory with no link followed on any part of
// the way and no way out of it (".." above it, an absolute path), as
// openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS does (Linux 5.6 and
// later). Linux only: the file backend and the tool's --within use it.
#pragma once

namespace quillmark {

// A descriptor of `path` beneath the open directory `directory`, opened
// with `flags` (O_CLOEXEC and O_NOFOLLOW added), or -1 with errno: ELOOP
// for a link on the way, EXDEV for a way out, ENOSYS on an older kernel.
int OpenBeneath(int directory, const char* path, int flags);

}  // namespace quillmark
