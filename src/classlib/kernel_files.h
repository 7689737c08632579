// Kernel file systems (procfs, sysfs and the like), whose files look like
// regular files but are the kernel's interfaces. POSIX backends only.
#pragma once

namespace quillmark {

// Whether the open descriptor `fd` (a directory, say) is on one. False when
// the system cannot tell.
bool OnKernelFileSystem(int fd);

// Whether the name `path` leads, following links, to a file of one, found
// by a look-up of the name alone (stat, and statfs for a file that has no
// blocks, as kernel files have none), so that such a file can be refused
// before anything opens it. False when the name cannot be looked up.
bool NameOnKernelFileSystem(const char* path);

}  // namespace quillmark
