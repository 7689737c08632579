#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Windows host test of one Quillmark.dll under Wine, with the Linux
# library on the other side of the record comparison.
#
#   run_wine_tests.sh <32|64> <MinGW build dir> <libquillmark.so> [<Quillmark.dll>]
#
# The DLL is the build's own unless another one (the same build stripped)
# is named.
# Wine runs as an unprivileged user in a prefix of its own (wine_session.sh).
set -euo pipefail

width=${1:?width 32 or 64}
build=${2:?MinGW build directory}
linux_lib=${3:?path of libquillmark.so}
dll=${4:-$build/bin/Quillmark.dll}
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=tests/wine_session.sh
source "$here/../wine_session.sh"
wine_session "$width" wine
wine_require "$dll" "$build/bin/quillmark_host_test.exe" "$linux_lib"

mkdir -p "$work/scratch" "$work/limited" "$work/cycles" "$work/interop" "$work/bin" "$work/devices" \
  "$work/small" "$work/privileged"
# The host loads its own copies, so the build tree need not be readable.
cp "$dll" "$build/bin/quillmark_host_test.exe" "$work/bin/"
/usr/bin/python3 "$here/interop.py" prepare "$linux_lib" "$work/interop"
# A Unix socket (bound, then left with no listener) and a FIFO with no
# process on either end, beside COM6's file: neither is a regular file.
/usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
  "$work/devices/socket"
mkfifo "$work/devices/fifo"
if [ ! -S "$work/devices/socket" ] || [ ! -p "$work/devices/fifo" ]; then
  echo "no socket or FIFO beside COM6's file" >&2
  exit 1
fi
wine_hand_over

# One wineserver for every run, started before any of them and without the
# file-size limit below, so the limit binds the host's own writes and not
# the prefix's registry.
wine_boot

host=("$loader" "$work/bin/quillmark_host_test.exe" "$(windows_path "$work/bin/Quillmark.dll")")
status=0

# COM6 is mapped to a regular file, so that an open of the device changes
# a file the test can look at.
ln -sfn "$work/devices/port-file.bin" "$work/home/prefix/dosdevices/com6"
# A file system of a few pages, for a full disk; root only.
small=-
if mount -t tmpfs -o size=64k,uid="$wine_uid",gid="$wine_uid" tmpfs "$work/small" 2>/dev/null; then
  small=$(windows_path "$work/small")
  trap 'umount "$work/small" 2>/dev/null; wine_cleanup' EXIT
fi
run_wine "${host[@]}" "$(windows_path "$work/scratch")" "$(windows_path "$work/interop")" \
  "$(windows_path "$work/devices/port-file.bin")" "$small" || status=$?

# The key in the environment the process starts with, as a user sets it
# in a shell: UTF-8 on the Linux side, UTF-16 once Wine has it.
start_key=$(/usr/bin/python3 "$here/interop.py" start-key)
run_wine env QUILLMARK_KEY="$start_key" "${host[@]}" --key-from-start \
  "$(windows_path "$work/interop")" || status=$?

# Writes past the limit fail (EFBIG, with SIGXFSZ ignored rather than fatal).
size_limit=65536
at_size_limit() { run_wine bash -c 'trap "" XFSZ; exec prlimit --fsize="$0" "$@"' "$size_limit" "$@"; }
at_size_limit "${host[@]}" --at-size-limit "$size_limit" "$(windows_path "$work/limited")" || status=$?

# Loaded, called and freed 2,000 times, with 16 threads that live across
# the loads calling too; under the limit, so that calls of each cycle fail
# inside the library, as a write failure does (and a read failure, which
# the host makes).
at_size_limit "${host[@]}" --load-cycles 2000 "$size_limit" "$(windows_path "$work/cycles")" ||
  status=$?

# As root, Wine lets a write open of a read-only file through. Root needs a
# prefix of its own (Wine refuses one that belongs to another user): a
# copy of this one, which is quicker than making one.
if ((${#as_user[@]})); then
  run_wine "$wineserver" -k
  run_wine "$wineserver" -w
  cp -a "$work/home" "$work/root-home"
  chown -R 0:0 "$work/root-home" "$work/privileged"
  root_env=("${wine_env[@]/#HOME=*/HOME=$work/root-home}")
  root_env=("${root_env[@]/#WINEPREFIX=*/WINEPREFIX=$work/root-home/prefix}" TMPDIR="$work/root-home")
  timeout 600 "${root_env[@]}" "${host[@]}" --privileged "$(windows_path "$work/privileged")" ||
    status=$?
  "${root_env[@]}" "$wineserver" -k || true
else
  echo "not root: the read-only check for a privileged host did not run"
fi

if [ "$status" -ne 0 ]; then
  echo "host test under Wine ($winearch) failed" >&2
fi
/usr/bin/python3 "$here/interop.py" verify "$linux_lib" "$work/interop" || status=1
exit "$status"
