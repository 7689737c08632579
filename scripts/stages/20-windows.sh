#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Quillmark.dll for 32- and 64-bit Windows: both cross builds, a check of
# each PE file by an independent parser, and the host test of each under
# Wine, with records compared against the Linux library.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

need_packages base windows

# The DLL presets build with the win32 thread model.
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

banner "Linux library for the record comparison"
linux_lib=$(native_library)

declare -A machine=([32]=i386 [64]=amd64)
for width in 32 64; do
  banner "Quillmark.dll, $width-bit"
  cmake --preset "mingw$width" >/dev/null
  cmake --build --preset "mingw$width" -j "$(jobs_count)"
  /usr/bin/python3 tests/windows/check_pe.py "build/mingw$width/bin/Quillmark.dll" \
    "${machine[$width]}" CMakeLists.txt
  # What README points hosts at, and what the Wine runs load: the DLL
  # installed with --strip, without its DWARF and symbol table. strip
  # writes the time of day into the PE header unless told a time.
  rm -rf "build/mingw$width-dist"
  SOURCE_DATE_EPOCH=0 cmake --install "build/mingw$width" --prefix "build/mingw$width-dist" --strip \
    >/dev/null
  /usr/bin/python3 tests/windows/check_pe.py "build/mingw$width-dist/bin/Quillmark.dll" \
    "${machine[$width]}" CMakeLists.txt --stripped
done

# The two widths' runs under Wine share nothing (a prefix and a wineserver
# each) and mostly wait on the wineserver, so they run side by side; each
# one's output is shown whole when both are done.
declare -A pid
for width in 32 64; do
  bash tests/windows/run_wine_tests.sh "$width" "build/mingw$width" "$linux_lib" \
    "build/mingw$width-dist/bin/Quillmark.dll" \
    >"build/wine-tests-$width.log" 2>&1 &
  pid[$width]=$!
done
status=0
for width in 32 64; do
  wait "${pid[$width]}" || status=1
  banner "Quillmark.dll, $width-bit, under Wine"
  cat "build/wine-tests-$width.log"
done
exit "$status"
