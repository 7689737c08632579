# SPDX-License-Identifier: MIT
# Cross build for 64-bit x86-64 Windows (PE32+): the Quillmark.dll that
# 64-bit hosts load. Use with the `mingw64` preset.
set(QUILLMARK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
