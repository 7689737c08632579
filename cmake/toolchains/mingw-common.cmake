# SPDX-License-Identifier: MIT
# Shared part of the MinGW-w64 cross toolchains; the two width-specific
# files set QUILLMARK_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR, then include
# this one.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix compilers use the winpthreads threading model, which
# std::thread and std::mutex need.
set(CMAKE_C_COMPILER "${QUILLMARK_MINGW_TRIPLE}-gcc-posix")
set(CMAKE_CXX_COMPILER "${QUILLMARK_MINGW_TRIPLE}-g++-posix")
# Without the prefixed windres CMake picks none (or the host's), and the
# version resource silently goes missing.
set(CMAKE_RC_COMPILER "${QUILLMARK_MINGW_TRIPLE}-windres")

set(CMAKE_FIND_ROOT_PATH "/usr/${QUILLMARK_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every module and program carries its own copy of libgcc, libstdc++ and
# winpthreads, so a host needs nothing beyond what Windows ships.
# --no-insert-timestamp: the PE header's time stamp stays 0, so two builds
# of one tree give the same bytes.
set(quillmark_mingw_static_link "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${quillmark_mingw_static_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${quillmark_mingw_static_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${quillmark_mingw_static_link}")
unset(quillmark_mingw_static_link)
