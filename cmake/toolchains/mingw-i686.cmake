# SPDX-License-Identifier: MIT
# Cross build for 32-bit x86 Windows (PE32): the Quillmark.dll that 32-bit
# hosts load. Use with the `mingw32` preset.
set(QUILLMARK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
