// Kernel file systems (procfs, sysfs and the like), whose files look like
// regular files but are the kernel's interfaces. POSIX backends only.
#pragma once

namespace quillmark {

// Whether the open descriptor `fd` (a directory, say) is on one. False when
// the system cannot tell.
bool OnKernelFileSystem(int fd);

}  // namespace quillmark
