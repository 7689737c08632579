#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages, as scripts/package.sh makes them: lintian on the four
# Debian packages and their contents, the links of the README copies they,
# the zips and the source distribution ship, a C program built against the
# unpacked -dev tree, python3-quillmark unpacked into a scratch root and
# imported by /usr/bin/python3, the wheel and the source distribution (which
# must build a wheel by itself, offline); each Windows zip's contents and binaries, hosts built
# against it (MSVC ABI and MinGW's CMake package) and its quillmark.exe
# under Wine; then a second packaging run that must give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

need_packages base package windows python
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
    ./usr/share/doc/quillmark/copyright ./usr/share/doc/quillmark/changelog.gz
    ./usr/share/doc/quillmark/README.md.gz ./usr/share/doc/quillmark/docs/man/quillmark.1.txt.gz"
  [python3-quillmark]="./usr/lib/python3/dist-packages/quillmark/__init__.py
    ./usr/lib/python3/dist-packages/quillmark/__init__.pyi ./usr/lib/python3/dist-packages/quillmark/py.typed
    ./usr/share/doc/python3-quillmark/copyright ./usr/share/doc/python3-quillmark/changelog.gz"
)
for package in libquillmark1 libquillmark-dev quillmark python3-quillmark; do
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

banner "documents: every link of each shipped README copy, inside what ships"
# The tool's package, both zips and the source distribution carry a README;
# README's First steps name these files where the stage made them.
/usr/bin/python3 tests/docs/check_links.py "$first/quillmark_${version}_${arch}.deb" \
  "$first/quillmark-$version-windows-x86.zip" "$first/quillmark-$version-windows-x64.zip" \
  "$first/quillmark-$version.tar.gz"
/usr/bin/python3 tests/readme/check_readme.py artifacts README.md .

banner "python3-quillmark: unpacked into a scratch root, imported by /usr/bin/python3"
python_deb=$first/python3-quillmark_${version}_${arch}.deb
python_depends=$(dpkg-deb -f "$python_deb" Depends)
[[ $python_depends == *"python3 (>= "* ]] || fail "python3-quillmark does not depend on python3: $python_depends"
# The module carries the core, as the wheel does: no libquillmark1 needed.
[[ $python_depends != *libquillmark* ]] || fail "python3-quillmark depends on the library: $python_depends"
python_root=$work/python-root
dpkg-deb -x "$python_deb" "$python_root"
# import_check DIR: /usr/bin/python3 imports quillmark from DIR only, and
# a stamp made with it reads back and is the tool's.
import_check() {
  mkdir -p "$work/import"
  printf 'payload of the file\n' >"$work/import/report.dat"
  (cd "$work/import" && env -u QUILLMARK_KEY PYTHONPATH="$1" /usr/bin/python3 -P -c '
import sys, quillmark
assert quillmark.__file__.startswith(sys.argv[1]), quillmark.__file__
assert quillmark.__version__ == sys.argv[2], quillmark.__version__
assert quillmark.set_info("report.dat", "Rev-B", "Approved 2026-12") == "added"
assert quillmark.get_info("report.dat") == (b"Rev-B", b"Approved 2026-12", True, "strong")
print("quillmark", quillmark.__version__, "from", quillmark.__file__)
' "$1" "$version")
  [ "$(env -u QUILLMARK_KEY "$work/root/usr/bin/quillmark" get "$work/import/report.dat")" = \
    "$work/import/report.dat	Rev-B	Approved 2026-12" ] || fail "the tool does not read the module's record"
}
import_check "$python_root/usr/lib/python3/dist-packages"

banner "Python wheel and source distribution"
wheel=$(echo "$first"/quillmark-"$version"-*.whl)
sdist=$PWD/$first/quillmark-$version.tar.gz
[ -f "$wheel" ] && [ -f "$sdist" ] || fail "no wheel or source distribution in $first"
/usr/bin/python3 -m zipfile -e "$wheel" "$work/wheel"
import_check "$work/wheel"
# The source distribution carries the core: pip builds a wheel from it
# alone, with no index and no source tree around it.
mkdir -p "$work/sdist-build"
(cd "$work/sdist-build" && env -u QUILLMARK_SOURCE_DIR /usr/bin/python3 -m pip wheel --quiet \
   --no-build-isolation --no-index --no-deps --wheel-dir "$work/sdist-wheel" "$sdist") ||
  fail "the source distribution does not build a wheel by itself"
/usr/bin/python3 -m zipfile -e "$work/sdist-wheel"/quillmark-"$version"-*.whl "$work/sdist-unpacked"
rm -rf "$work/import"
import_check "$work/sdist-unpacked"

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
