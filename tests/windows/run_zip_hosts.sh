#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds host programs against one unpacked Windows zip and runs them under
# Wine:
#   - msvc_host.c for the MSVC ABI (clang --target=<arch>-pc-windows-msvc,
#     lld-link, Quillmark.lib from the zip), which reads a record the Linux
#     tool wrote and writes one the Linux tool then reads; built once by
#     hand and once through the zip's CMake package with clang-cl, which
#     must hand it Quillmark.lib;
#   - tests/consumer/consumer.c for MinGW through the zip's CMake package.
#
#   run_zip_hosts.sh <32|64> <windows zip> <Linux quillmark> <expected version>
#
# Wine runs as an unprivileged user in a prefix of its own (wine_session.sh).
set -euo pipefail

width=${1:?width 32 or 64}
zip=$(realpath "${2:?path of the Windows zip}")
linux_tool=$(realpath "${3:?path of the Linux quillmark}")
version=${4:?expected version}
here=$(cd "$(dirname "$0")" && pwd)

case $width in
  32) target=i686-pc-windows-msvc machine=x86 dlltool_machine=i386 mingw=mingw-i686 ;;
  64) target=x86_64-pc-windows-msvc machine=x64 dlltool_machine=i386:x86-64 mingw=mingw-x86_64 ;;
  *) echo "width must be 32 or 64" >&2; exit 2 ;;
esac

# shellcheck source=tests/wine_session.sh
source "$here/../wine_session.sh"
wine_session "$width" zip-hosts
wine_require "$zip" "$linux_tool"

python3 -m zipfile -e "$zip" "$work/unpacked"
tree=$(echo "$work"/unpacked/quillmark-*-windows-*)
[ -d "$tree" ] || { echo "no top folder in $zip" >&2; exit 1; }
mkdir -p "$work/msvc" "$work/bin" "$work/files"

echo "MSVC-ABI host: clang --target=$target, lld-link, Quillmark.lib"
kernel32_def=$work/msvc/kernel32.def
kill_at=(-k)  # 32-bit: the import names lose the @N, the symbols keep it
if [ "$width" = 64 ]; then
  sed 's/@[0-9]*$//' "$here/msvc/kernel32.def" >"$kernel32_def"
  kill_at=()
else
  cp "$here/msvc/kernel32.def" "$kernel32_def"
fi
llvm-dlltool -m "$dlltool_machine" "${kill_at[@]}" -d "$kernel32_def" -l "$work/msvc/kernel32.lib"
clang --target="$target" -std=c11 -O2 -Wall -Wextra -Werror -I "$tree/include" \
      -c "$here/msvc/msvc_host.c" -o "$work/msvc/msvc_host.obj"
lld-link /nologo /entry:HostMain /subsystem:console /nodefaultlib "/machine:$machine" \
         "/out:$work/bin/msvc_host.exe" "$work/msvc/msvc_host.obj" "$tree/lib/Quillmark.lib" \
         "$work/msvc/kernel32.lib"

echo "MSVC-ABI host through the zip's CMake package: clang-cl, lld-link"
cmake -S "$here/msvc_consumer" -B "$work/msvc-cmake" -G Ninja \
      --toolchain "$here/msvc_consumer/clang-cl.cmake" "-DQUILLMARK_MSVC_TARGET=$target" \
      -DCMAKE_BUILD_TYPE=Release "-DQuillmark_DIR=$tree/lib/cmake/Quillmark" \
      "-DKERNEL32_LIB=$work/msvc/kernel32.lib" "-DQUILLMARK_EXPECTED_VERSION=$version" >/dev/null
cmake --build "$work/msvc-cmake" >/dev/null
cp "$work/msvc-cmake/msvc_host.exe" "$work/bin/msvc_cmake_host.exe"

echo "MinGW host through the zip's CMake package"
cmake -S "$here/zip_consumer" -B "$work/mingw" -G Ninja \
      --toolchain "$here/../../cmake/toolchains/$mingw.cmake" -DCMAKE_BUILD_TYPE=Release \
      "-DQuillmark_DIR=$tree/lib/cmake/Quillmark" "-DQUILLMARK_EXPECTED_VERSION=$version" >/dev/null
cmake --build "$work/mingw" >/dev/null
[ -f "$work/mingw/Quillmark.dll" ] || { echo "the package named no DLL to copy" >&2; exit 1; }
cp "$work/mingw/consumer.exe" "$work/bin/mingw_consumer.exe"
cp "$tree/bin/Quillmark.dll" "$work/bin/"

# A record the Linux tool wrote, for the MSVC host to read.
head -c 200 /dev/zero >"$work/files/linux.dat"
printf '\001' | dd of="$work/files/linux.dat" bs=1 seek=150 conv=notrunc status=none
env -u QUILLMARK_KEY "$linux_tool" set --short FromLnx --long "stamped on Linux" \
  "$work/files/linux.dat" >/dev/null
mkdir -p "$work/files/mingw" "$work/files/cmake"
cp "$work/files/linux.dat" "$work/files/cmake/"
wine_hand_over
wine_boot

# Runs one host and prints what it printed. A host that ends without a
# line has not run its checks (each prints FAIL lines or "ok"): under a
# loaded machine Wine has once ended such a run silently, so that run is
# tried once more, saying so. A host that fails its checks fails at once.
run_host() {
  local exe=$1 dir=$2 out rc attempt
  for attempt in 1 2; do
    rc=0
    out=$(run_wine "$loader" "$exe" "$(windows_path "$dir")" | tr -d '\r') || rc=$?
    [ -n "$out" ] && printf '%s\n' "$out"
    if [ -n "$out" ] || [ "$attempt" -eq 2 ]; then
      [ "$rc" -eq 0 ] || echo "${exe##*/} exited with status $rc" >&2
      return "$rc"
    fi
    echo "${exe##*/} printed nothing (status $rc): running it once more" >&2
  done
}

status=0
for host in msvc_host:files msvc_cmake_host:files/cmake; do
  dir=$work/${host#*:}
  run_host "$work/bin/${host%%:*}.exe" "$dir" || status=1
  record=$(env -u QUILLMARK_KEY "$linux_tool" get "$dir/msvc.dat" | cut -f2-) || status=1
  if [ "$record" != "$(printf 'MsvcHost\tlinked by lld-li')" ]; then
    echo "FAIL: the Linux tool reads $(printf '%q' "$record") from the file of ${host%%:*}" >&2
    status=1
  fi
done
run_host "$work/bin/mingw_consumer.exe" "$work/files/mingw" || status=1

if [ "$status" -ne 0 ]; then
  echo "hosts of the $width-bit zip failed" >&2
  exit 1
fi
echo "hosts of the $width-bit zip ($winearch): ok"
