#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every package into OUT_DIR, and SHA256SUMS beside them:
#
#   scripts/package.sh OUT_DIR
#
#   libquillmark1_<version>_<arch>.deb, libquillmark-dev_..., quillmark_...,
#   python3-quillmark_...
#   quillmark-<version>-<python tag>-linux_<arch>.whl, quillmark-<version>.tar.gz
#   quillmark-<version>-windows-x86.zip, ...-x86-debug.zip,
#   quillmark-<version>-windows-x64.zip, ...-x64-debug.zip
#
# Two runs from one commit on one machine give the same bytes: each run
# builds afresh in build/package from a copy of the tree, SOURCE_DATE_EPOCH
# is the last commit's time, the PE headers carry no time, and archive
# members are sorted with fixed times and modes. The copy holds the
# tree's files as they are (tracked and new ones not ignored by git). The
# Python wheel and source distribution are built from a copy of their own,
# so that nothing of the Debian build goes into them.
set -euo pipefail
out=${1:?usage: scripts/package.sh OUT_DIR}
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

need_packages base package windows
need_packages python
require_commands git dpkg-buildpackage dpkg-architecture python3 \
  i686-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++-win32 llvm-dlltool

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022
version=$(project_version)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }

work=$PWD/build/package
src=$work/deb/quillmark-$version
rm -rf "$work"
mkdir -p "$src" "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/*.deb "$out"/quillmark-*-windows-*.zip "$out"/quillmark-*.whl "$out"/quillmark-*.tar.gz \
      "$out/SHA256SUMS"

# copy_tree DIR: the tree's files into DIR.
copy_tree() {
  git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
    [ -e "$file" ] || continue  # deleted in the tree, not yet in git
    mkdir -p "$1/$(dirname "$file")"
    cp -P "$file" "$1/$file"
  done
}

banner "package: source copy"
copy_tree "$src"

banner "package: Debian packages"
cp -r scripts/debian "$src/debian"
rm "$src/debian/README.md" "$src/debian/copyright.in"
cmake -DSOURCE_DIR="$src" -DOUTPUT_DIR="$src/debian" -DVERSION="$version" \
      -DMAINTAINER="$(sed -n 's/^Maintainer: //p' scripts/debian/control)" \
      -P cmake/QuillmarkDebianFiles.cmake
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(jobs_count)" \
   dpkg-buildpackage --build=binary --no-sign >"$work/dpkg-buildpackage.log" 2>&1) || {
  tail -n 60 "$work/dpkg-buildpackage.log" >&2
  echo "dpkg-buildpackage failed; the whole log is $work/dpkg-buildpackage.log" >&2
  exit 1
}
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
for package in libquillmark1 libquillmark-dev quillmark python3-quillmark; do
  cp "$work/deb/${package}_${version}_${arch}.deb" "$out/"
done

banner "package: Python wheel and source distribution"
# Debian's /usr/bin/python3, whatever python3 comes first on the path: its
# setuptools, wheel, build and pybind11 are the ones the lists install.
python_src=$work/python/quillmark-$version
copy_tree "$python_src"
flags="-ffile-prefix-map=$python_src=."
(cd "$python_src" && CFLAGS="$flags" CXXFLAGS="$flags" \
   /usr/bin/python3 -m build --no-isolation --sdist --wheel --outdir "$work/python/dist" python \
   >"$work/python-build.log" 2>&1) || {
  tail -n 40 "$work/python-build.log" >&2
  echo "python3 -m build failed; the whole log is $work/python-build.log" >&2
  exit 1
}
/usr/bin/python3 scripts/normalize_tar.py "$work/python/dist/quillmark-$version.tar.gz"
cp "$work/python/dist"/quillmark-"$version"-*.whl "$work/python/dist/quillmark-$version.tar.gz" "$out/"

# Built from the same copy, with its paths mapped away from the debug data.
declare -A toolchain=([x86]=mingw-i686 [x64]=mingw-x86_64)
for zip_arch in x86 x64; do
  banner "package: Windows zips, $zip_arch"
  # One build makes both: the DLL and the tool, with the toolchain files'
  # win32 thread model, the DLL loadable and freeable for ever.
  build=$work/mingw-$zip_arch
  flags="-g -ffile-prefix-map=$src=. -ffile-prefix-map=$build=."
  cmake -S "$src" -B "$build" -G Ninja --toolchain "$src/cmake/toolchains/${toolchain[$zip_arch]}.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_BUILD_TESTS=OFF -DQUILLMARK_BUILD_TOOLS=ON \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$build" -j "$(jobs_count)" >/dev/null
  cmake -DBUILD_DIR="$build" -DARCH="$zip_arch" -DOUTPUT_DIR="$out" -P cmake/QuillmarkWindowsZip.cmake
done

(cd "$out" && sha256sum -- *.deb quillmark-*-windows-*.zip quillmark-*.whl quillmark-*.tar.gz >SHA256SUMS)
banner "package: $out"
cat "$out/SHA256SUMS"
