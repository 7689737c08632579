#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Quillmark.dll and quillmark.exe for 32- and 64-bit Windows: one cross
# build of each width makes both, a check of each PE file by an independent
# parser, the host test of each DLL and the tool's checks under Wine, with
# records compared against the Linux library and tool.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

need_packages base windows

# The presets build with the win32 thread model: a DLL with no
# winpthreads, and the tool on the system's own threads.
missing=()
for tool in i686-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++-win32 \
            i686-w64-mingw32-windres x86_64-w64-mingw32-windres wine wineserver setpriv; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/lib/wine/wine64 ] || missing+=(/usr/lib/wine/wine64)
/usr/bin/python3 -c "import pefile" 2>/dev/null || missing+=("pefile for /usr/bin/python3")
if ((${#missing[@]})); then
  echo "cannot build or test the Windows DLLs, missing: ${missing[*]}" >&2
  exit 1
fi

banner "Linux library and tool for the record comparison"
linux_lib=$(native_library)
linux_tool=$(native_tool)
version=$(project_version)

declare -A machine=([32]=i386 [64]=amd64)
for width in 32 64; do
  banner "Quillmark.dll and quillmark.exe, $width-bit"
  cmake --preset "mingw$width" >/dev/null
  cmake --build --preset "mingw$width" -j "$(jobs_count)"
  /usr/bin/python3 tests/windows/check_pe.py "build/mingw$width/bin/Quillmark.dll" \
    "${machine[$width]}" CMakeLists.txt
  /usr/bin/python3 tests/windows/check_pe.py --program "build/mingw$width/tools/quillmark.exe" \
    "${machine[$width]}"
  # What README points hosts at, and what the Wine runs load: the DLL
  # installed with --strip, without its DWARF and symbol table. strip
  # writes the time of day into the PE header unless told a time.
  rm -rf "build/mingw$width-dist"
  SOURCE_DATE_EPOCH=0 cmake --install "build/mingw$width" --prefix "build/mingw$width-dist" --strip \
    >/dev/null
  /usr/bin/python3 tests/windows/check_pe.py "build/mingw$width-dist/bin/Quillmark.dll" \
    "${machine[$width]}" CMakeLists.txt --stripped
  /usr/bin/python3 tests/windows/check_pe.py --program "build/mingw$width-dist/bin/quillmark.exe" \
    "${machine[$width]}"
done

# The runs under Wine (each width's DLL and tool) share nothing (a prefix
# and a wineserver each) and mostly wait on the wineserver, so they run side
# by side; each one's output is shown whole when all are done.
declare -A pid
for width in 32 64; do
  bash tests/windows/run_wine_tests.sh "$width" "build/mingw$width" "$linux_lib" \
    "build/mingw$width-dist/bin/Quillmark.dll" \
    >"build/wine-tests-$width.log" 2>&1 &
  pid[dll$width]=$!
  bash tests/tool/run_wine_tool.sh "$width" "build/mingw$width-dist/bin/quillmark.exe" \
    "$linux_tool" "$version" >"build/wine-tool-$width.log" 2>&1 &
  pid[tool$width]=$!
done
status=0
for width in 32 64; do
  wait "${pid[dll$width]}" || status=1
  banner "Quillmark.dll, $width-bit, under Wine"
  cat "build/wine-tests-$width.log"
  wait "${pid[tool$width]}" || status=1
  banner "quillmark.exe, $width-bit, under Wine"
  cat "build/wine-tool-$width.log"
done
exit "$status"
