#!/usr/bin/env bash
# Runs the Windows host test of one Quillmark.dll under Wine, with the Linux
# library on the other side of the record comparison.
#
#   run_wine_tests.sh <32|64> <MinGW build dir> <libquillmark.so>
#
# Wine runs as an unprivileged user (as root it would let a write open of a
# read-only file through), in a prefix of its own made afresh in a temporary
# directory; the wineserver is shut down on every way out.
set -euo pipefail

width=${1:?width 32 or 64}
build=${2:?MinGW build directory}
linux_lib=${3:?path of libquillmark.so}
here=$(cd "$(dirname "$0")" && pwd)

case $width in
  32) loader=$(command -v wine || true); winearch=win32 ;;
  64) loader=/usr/lib/wine/wine64; winearch=win64 ;;
  *) echo "width must be 32 or 64, not $width" >&2; exit 2 ;;
esac
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
for need in "$loader" "$wineserver" "$build/bin/Quillmark.dll" \
            "$build/bin/quillmark_host_test.exe" "$linux_lib"; do
  if [ -z "$need" ] || [ ! -e "$need" ]; then
    echo "missing: ${need:-the $winearch Wine loader}" >&2
    exit 1
  fi
done

# Who runs Wine: `nobody` when we are root, ourselves otherwise.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --init-groups)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-wine$width.XXXXXX")
chmod 755 "$work"
mkdir -p "$work/home" "$work/scratch" "$work/interop" "$work/bin"
# The host loads its own copies, so the build tree need not be readable.
cp "$build/bin/Quillmark.dll" "$build/bin/quillmark_host_test.exe" "$work/bin/"
/usr/bin/python3 "$here/interop.py" prepare "$linux_lib" "$work/interop"
[ ${#as_user[@]} -eq 0 ] || chown -R 65534:65534 "$work"

wine_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" WINEPREFIX="$work/home/prefix"
          WINEARCH="$winearch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8)
run_wine() { "${as_user[@]}" "${wine_env[@]}" "$@"; }

cleanup() {
  run_wine "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Z: is the Unix root in every Wine prefix.
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

echo "creating the $winearch Wine prefix"
timeout 600 "${as_user[@]}" "${wine_env[@]}" "$loader" wineboot -i >/dev/null 2>&1 || {
  echo "wineboot failed for $winearch" >&2
  exit 1
}

status=0
timeout 600 "${as_user[@]}" "${wine_env[@]}" "$loader" "$work/bin/quillmark_host_test.exe" \
  "$(windows_path "$work/bin/Quillmark.dll")" "$(windows_path "$work/scratch")" \
  "$(windows_path "$work/interop")" || status=$?
if [ "$status" -ne 0 ]; then
  echo "host test under Wine ($winearch) failed with status $status" >&2
fi
/usr/bin/python3 "$here/interop.py" verify "$linux_lib" "$work/interop" || status=1
exit "$status"
