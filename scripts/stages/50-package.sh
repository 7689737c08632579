#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages, as scripts/package.sh makes them: lintian on the three
# Debian packages and their contents, a C program built against the
# unpacked -dev tree; each Windows zip's contents and binaries, hosts built
# against it (MSVC ABI and MinGW's CMake package) and its quillmark.exe
# under Wine; then a second packaging run that must give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

need_packages base package windows
require_commands lintian dpkg-deb pkg-config wine wineserver setpriv clang lld-link llvm-dlltool

version=$(project_version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
first=build/package-out/first
second=build/package-out/second
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-package-stage.XXXXXX")
trap 'rm -rf "$work"' EXIT

banner "package: first run"
rm -rf build/package-out
bash scripts/package.sh "$first"

banner "Debian packages: lintian"
# Every tag is shown; an error or a warning fails the stage.
status=0
lintian --fail-on error,warning --display-info --pedantic "$first"/*.deb >"$work/lintian" 2>&1 ||
  status=$?
grep -v "running with root privileges" "$work/lintian" || echo "(no tags)"
((status == 0)) || fail "lintian reports errors or warnings (exit status $status)"

banner "Debian packages: contents"
declare -A contents=(
  [libquillmark1]="./usr/lib/$multiarch/libquillmark.so.$version ./usr/lib/$multiarch/libquillmark.so.1
    ./usr/share/doc/libquillmark1/copyright ./usr/share/doc/libquillmark1/changelog.gz"
  [libquillmark-dev]="./usr/include/quillmark/quillmark.h ./usr/lib/$multiarch/libquillmark.so
    ./usr/lib/$multiarch/pkgconfig/quillmark.pc ./usr/lib/$multiarch/cmake/Quillmark/QuillmarkConfig.cmake
    ./usr/lib/$multiarch/cmake/Quillmark/QuillmarkConfigVersion.cmake
    ./usr/share/man/man3/libquillmark.3.gz ./usr/share/man/man3/SetInfo.3.gz
    ./usr/share/man/man3/GetInfo.3.gz ./usr/share/doc/libquillmark-dev/copyright
    ./usr/share/doc/libquillmark-dev/changelog.gz"
  [quillmark]="./usr/bin/quillmark ./usr/share/man/man1/quillmark.1.gz
    ./usr/share/doc/quillmark/copyright ./usr/share/doc/quillmark/changelog.gz"
)
for package in libquillmark1 libquillmark-dev quillmark; do
  deb=$first/${package}_${version}_${arch}.deb
  dpkg-deb -c "$deb" | awk '{print $6}' >"$work/$package.list"
  for path in ${contents[$package]}; do
    grep -qxF "$path" "$work/$package.list" || fail "$package lacks $path"
  done
  dpkg-deb -x "$deb" "$work/root"
done
dpkg-deb -f "$first/libquillmark-dev_${version}_${arch}.deb" Depends |
  grep -qxF "libquillmark1 (= $version)" || fail "libquillmark-dev does not depend on libquillmark1 (= $version)"
dpkg-deb --ctrl-tarfile "$first/libquillmark1_${version}_${arch}.deb" | tar -x -C "$work" ./symbols ./triggers
grep -qx "activate-noawait ldconfig" "$work/triggers" || fail "libquillmark1 has no ldconfig trigger"
diff <(grep -v '^#' scripts/debian/libquillmark1.symbols | sed 's/#PACKAGE#/libquillmark1/') "$work/symbols" ||
  fail "the packaged symbols file differs from scripts/debian/libquillmark1.symbols"
packaged=$("$work/root/usr/bin/quillmark" --version)
[ "$packaged" == "quillmark $version" ] || fail "the packaged tool says: $packaged"
echo "contents, dependencies, symbols, trigger and tool version: ok"

banner "Debian packages: a C program against the unpacked -dev tree"
# The .pc file finds its prefix from its own place, so the unpacked tree works.
PKG_CONFIG_LIBDIR="$work/root/usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs quillmark \
  >"$work/flags"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror tests/consumer/consumer.c $(cat "$work/flags") -o "$work/consumer"
mkdir -p "$work/run"
LD_LIBRARY_PATH="$work/root/usr/lib/$multiarch" "$work/consumer" "$work/run"

for width in 32 64; do
  zip_arch=$([ "$width" = 32 ] && echo x86 || echo x64)
  zip=$first/quillmark-$version-windows-$zip_arch.zip
  banner "Windows zip, $zip_arch: contents and binaries"
  /usr/bin/python3 tests/windows/check_zip.py "$zip" "${zip%.zip}-debug.zip" "$zip_arch" "$version"
  banner "Windows zip, $zip_arch: MSVC-ABI and MinGW hosts under Wine"
  bash tests/windows/run_zip_hosts.sh "$width" "$zip" "$work/root/usr/bin/quillmark" "$version"
  banner "Windows zip, $zip_arch: quillmark.exe under Wine"
  /usr/bin/python3 -m zipfile -e "$zip" "$work/zip-$zip_arch"
  bash tests/tool/run_wine_tool.sh "$width" "$work/zip-$zip_arch/quillmark-$version-windows-$zip_arch/bin/quillmark.exe" \
       "$work/root/usr/bin/quillmark" "$version"
done

banner "package: second run, which must give the same bytes"
bash scripts/package.sh "$second" >"$work/second.log" 2>&1 || { tail -n 40 "$work/second.log"; fail "second run"; }
if ! diff "$first/SHA256SUMS" "$second/SHA256SUMS"; then
  fail "two packaging runs of one tree gave different files (above)"
fi
echo "both runs gave the same $(wc -l <"$first/SHA256SUMS") files"
