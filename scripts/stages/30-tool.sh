#!/usr/bin/env bash
# The quillmark tool and the packages: the tool's tests, an install tree
# used by a C program through find_package and pkg-config, the Debian
# package, and quillmark.exe (32- and 64-bit) under Wine with the Windows zip.
set -euo pipefail
cd "${QUILLMARK_ROOT:-$(dirname "$0")/../..}"
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

install_packages_from scripts/packages/base.txt
install_packages_from scripts/packages/tool.txt
for need in pkg-config cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$need" >/dev/null || { echo "missing: $need" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-tool-stage.XXXXXX")
trap 'rm -rf "$work"' EXIT

banner "tool: build"
cmake -S . -B build/tool -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build/tool -j "$(jobs_count)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/tool/CMakeCache.txt)
[ -n "$version" ] || { echo "no project version in build/tool" >&2; exit 1; }

banner "tool: tests"
ctest --test-dir build/tool -L tool --output-on-failure -j "$(jobs_count)"

banner "install tree: find_package and pkg-config consumers"
cmake -DBUILD_DIR=build/tool -DWORK_DIR="$work/consumer" -P tests/consumer/check_install.cmake

banner "Debian package"
rm -f build/tool/quillmark_*.deb
(cd build/tool && cpack -G DEB)
deb=build/tool/quillmark_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "cpack made no $deb" >&2; exit 1; }
dpkg-deb -I "$deb"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/deb-contents"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for path in ./usr/bin/quillmark ./usr/include/quillmark/quillmark.h \
            "./usr/lib/$multiarch/libquillmark.so.$version" "./usr/lib/$multiarch/libquillmark.so.1" \
            "./usr/lib/$multiarch/libquillmark.so" "./usr/lib/$multiarch/pkgconfig/quillmark.pc" \
            "./usr/lib/$multiarch/cmake/Quillmark/QuillmarkConfig.cmake" \
            "./usr/lib/$multiarch/cmake/Quillmark/QuillmarkConfigVersion.cmake" \
            ./usr/share/doc/quillmark/README.md; do
  grep -qxF "$path" "$work/deb-contents" || { echo "the package lacks $path" >&2; exit 1; }
done
dpkg-deb -x "$deb" "$work/deb-root"
packaged=$("$work/deb-root/usr/bin/quillmark" --version)
[ "$packaged" == "quillmark $version" ] || { echo "packaged tool says: $packaged" >&2; exit 1; }
echo "package contents and tool version: ok"

if [ ! -f cmake/toolchains/mingw-i686.cmake ] || [ ! -f cmake/toolchains/mingw-x86_64.cmake ]; then
  echo "the MinGW toolchain files are missing: no Windows tool build" >&2
  exit 1
fi
install_packages_from scripts/packages/windows.txt
for need in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver setpriv; do
  command -v "$need" >/dev/null || { echo "missing: $need" >&2; exit 1; }
done

declare -A toolchain=([32]=mingw-i686 [64]=mingw-x86_64)
for width in 32 64; do
  banner "quillmark.exe, $width-bit"
  cmake -S . -B "build/tool-mingw$width" -G Ninja --toolchain "cmake/toolchains/${toolchain[$width]}.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_BUILD_TESTS=OFF >/dev/null
  cmake --build "build/tool-mingw$width" -j "$(jobs_count)"
  declare -A format=([32]="PE32 executable" [64]="PE32+ executable")
  file "build/tool-mingw$width/tools/quillmark.exe" | grep -qF "${format[$width]} (console)" ||
    { echo "quillmark.exe is not a ${format[$width]}" >&2; exit 1; }
  # Statically linked: nothing but system DLLs may be imported.
  imports=$(x86_64-w64-mingw32-objdump -p "build/tool-mingw$width/tools/quillmark.exe" |
            sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
  echo "quillmark.exe imports: $imports"
  for dll in $imports; do
    case $dll in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll) ;;
      *) echo "quillmark.exe needs $dll at run time" >&2; exit 1 ;;
    esac
  done
  bash tests/tool/run_wine_tool.sh "$width" "build/tool-mingw$width/tools/quillmark.exe" \
       build/tool/tools/quillmark "$version"
done

banner "Windows zip"
# The DLLs of the presets (win32 thread model; built already by the Windows
# stage, when it ran), the tools of the builds above.
for width in 32 64; do
  cmake --preset "mingw$width" >/dev/null
  cmake --build --preset "mingw$width" -j "$(jobs_count)" >/dev/null
done
cmake -DWIN32_BUILD=build/mingw32 -DWIN64_BUILD=build/mingw64 -DTOOL32_BUILD=build/tool-mingw32 \
      -DTOOL64_BUILD=build/tool-mingw64 -DOUTPUT_DIR=build/tool-package \
      -P cmake/QuillmarkWindowsZip.cmake
zip=build/tool-package/quillmark-$version-windows.zip
cmake -E tar tf "$zip" >"$work/zip-contents"
for path in README.md include/quillmark/quillmark.h x86/Quillmark.dll x86/quillmark.exe \
            x86/Quillmark.dll.a x64/Quillmark.dll x64/quillmark.exe x64/Quillmark.dll.a; do
  grep -qxF "quillmark-$version-windows/$path" "$work/zip-contents" ||
    { echo "the zip lacks $path" >&2; exit 1; }
done
echo "zip contents: ok"
