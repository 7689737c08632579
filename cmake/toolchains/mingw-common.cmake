# SPDX-License-Identifier: MIT
# Shared part of the MinGW-w64 cross toolchains; the two width-specific
# files set QUILLMARK_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR, then include
# this one.
set(CMAKE_SYSTEM_NAME Windows)

# The compilers' threading model: win32. The -win32 compilers' run-times
# take what they need through the DLL's imports, where its entry point
# gives it back (src/module/dll_main.cpp), so a host can load and free the
# DLL for ever; the tool's threads are the system's own (tools/platform.h),
# so one build makes both. The -posix compilers link winpthreads, which a
# DLL carries statically: it takes a TLS index, kernel handles and memory
# at every load and gives none of them back at unload, so a host that loads
# and frees the DLL in a loop grows without bound and dies after about a
# thousand loads. posix is there only for a build that asks for it.
set(QUILLMARK_MINGW_THREADS "win32" CACHE STRING
    "Threading model of the MinGW-w64 compilers: win32 (leak-free DLL), or posix (winpthreads)")
set_property(CACHE QUILLMARK_MINGW_THREADS PROPERTY STRINGS posix win32)
if(NOT QUILLMARK_MINGW_THREADS MATCHES "^(posix|win32)$")
  message(FATAL_ERROR "QUILLMARK_MINGW_THREADS is posix or win32, not ${QUILLMARK_MINGW_THREADS}")
endif()
# The compiler checks run in projects of their own, with this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLMARK_MINGW_THREADS)
set(CMAKE_C_COMPILER "${QUILLMARK_MINGW_TRIPLE}-gcc-${QUILLMARK_MINGW_THREADS}")
set(CMAKE_CXX_COMPILER "${QUILLMARK_MINGW_TRIPLE}-g++-${QUILLMARK_MINGW_THREADS}")
# Without the prefixed windres CMake picks none (or the host's), and the
# version resource silently goes missing.
set(CMAKE_RC_COMPILER "${QUILLMARK_MINGW_TRIPLE}-windres")

set(CMAKE_FIND_ROOT_PATH "/usr/${QUILLMARK_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every module and program carries its own copy of libgcc and libstdc++
# (and, with posix, winpthreads), so a host needs nothing beyond what
# Windows ships.
# --no-insert-timestamp: the PE header's time stamp stays 0, so two builds
# of one tree give the same bytes.
set(quillmark_mingw_static_link "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${quillmark_mingw_static_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${quillmark_mingw_static_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${quillmark_mingw_static_link}")
unset(quillmark_mingw_static_link)
