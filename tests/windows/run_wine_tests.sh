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
mkdir -p "$work/home/prefix" "$work/scratch" "$work/limited" "$work/interop" "$work/bin"
# The host loads its own copies, so the build tree need not be readable.
cp "$build/bin/Quillmark.dll" "$build/bin/quillmark_host_test.exe" "$work/bin/"
/usr/bin/python3 "$here/interop.py" prepare "$linux_lib" "$work/interop"
[ ${#as_user[@]} -eq 0 ] || chown -R 65534:65534 "$work"

wine_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" WINEPREFIX="$work/home/prefix"
          WINEARCH="$winearch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8)
run_wine() { timeout 600 "${as_user[@]}" "${wine_env[@]}" "$@"; }

cleanup() {
  "${as_user[@]}" "${wine_env[@]}" "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Z: is the Unix root in every Wine prefix.
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# One wineserver for every run, started before any of them and without the
# file-size limit below, so the limit binds the host's own writes and not
# the prefix's registry.
run_wine "$wineserver" -p
echo "creating the $winearch Wine prefix"
run_wine "$loader" wineboot -i >/dev/null 2>&1 || {
  echo "wineboot failed for $winearch" >&2
  exit 1
}

host=("$loader" "$work/bin/quillmark_host_test.exe" "$(windows_path "$work/bin/Quillmark.dll")")
status=0
run_wine "${host[@]}" "$(windows_path "$work/scratch")" "$(windows_path "$work/interop")" || status=$?

# Writes past the limit fail (EFBIG, with SIGXFSZ ignored rather than fatal).
size_limit=65536
run_wine bash -c 'trap "" XFSZ; exec prlimit --fsize="$0" "$@"' "$size_limit" \
  "${host[@]}" --at-size-limit "$size_limit" "$(windows_path "$work/limited")" || status=$?

if [ "$status" -ne 0 ]; then
  echo "host test under Wine ($winearch) failed" >&2
fi
/usr/bin/python3 "$here/interop.py" verify "$linux_lib" "$work/interop" || status=1
exit "$status"
