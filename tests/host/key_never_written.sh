#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The key is never written anywhere: a C host using the library and the
# tool run under strace with a distinctive key (from QUILLMARK_KEY and
# from key files), and no write, open or send of theirs carries the key or
# any 6 bytes of it in a row: not to a terminal or a pipe, not into a file,
# not in a file name, not to a socket.
#   key_never_written.sh HOST LIBRARY [TOOL]
set -euo pipefail
host=$(realpath "$1") library=$(realpath "$2") tool=${3:+$(realpath "$3")}
key='Zq7#distinct-KEY-5e'
old_key='Old~Key/for-rekey-91'
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-key-trace.XXXXXX")
trap '[ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT  # KEEP=1 keeps the traces
calls=write,writev,pwrite64,pwritev,pwritev2,sendto,sendmsg,open,openat,creat,rename,symlink,link

# strace -xx shows every byte of a string as \xHH.
escaped() { printf '%s' "$1" | od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/ /\\x/g; s/^/\\x/'; }

# traced NAME COMMAND...: runs COMMAND under strace, its output kept.
traced() {
  local name=$1
  shift
  strace -f -qq -s 65536 -xx -e trace="$calls" -o "$work/$name.trace" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" || true
}

# The number of traced calls of NAME that carry 6 bytes of KEY in a row.
carriers() {
  local trace=$1 secret=$2 i found=0
  for ((i = 0; i + 6 <= ${#secret}; i++)); do
    if grep -qF -- "$(escaped "${secret:i:6}")" "$trace"; then found=$((found + 1)); fi
  done
  echo "$found"
}

status=0
check() {
  local name=$1 n
  for secret in "$key" "$old_key"; do
    n=$(carriers "$work/$name.trace" "$secret")
    if [ "$n" != 0 ]; then
      echo "FAIL: $name: $n pieces of a key in its system calls:" >&2
      grep -F -- "$(escaped "${secret:0:6}")" "$work/$name.trace" | head -n 5 >&2 || true
      status=1
    fi
  done
}

command -v strace >/dev/null || { echo "FAIL: strace is needed (scripts/packages/base.txt)" >&2; exit 1; }
# Where the system lets no process trace another, there is nothing to see:
# skipped (exit 77), saying why.
if ! strace -qq -e trace=none -o /dev/null true 2>"$work/strace.err"; then
  echo "skipped: strace cannot trace here: $(head -n 1 "$work/strace.err")"
  exit 77
fi

# The search finds a key that is written: a command that prints it.
traced self-check sh -c 'printf "%s\n" "$0" >/dev/null' "$key"
[ "$(carriers "$work/self-check.trace" "$key")" != 0 ] ||
  { echo "FAIL: the search does not find a key that is written" >&2; exit 1; }

# The host: round trips, replacements, failures, with the key from the
# environment, as the library reads it at load.
QUILLMARK_KEY=$key traced host "$host" "$library"
grep -q 'pwrite' "$work/host.trace" || { echo "FAIL: the host's trace shows no record written" >&2; exit 1; }
check host

if [ -n "$tool" ]; then
  printf '%s\n' "$key" >"$work/key"
  printf '%s\n' "$old_key" >"$work/old-key"
  head -c 100 /dev/zero | tr '\0' 'a' >"$work/file.dat"
  (cd "$work" && {
    traced tool-set "$tool" set --key-file old-key --short Rev-B --long Approved file.dat
    traced tool-rekey "$tool" rekey --from-key-file old-key --key-file key file.dat
    QUILLMARK_KEY=$key traced tool-get "$tool" get --json file.dat missing.dat
    traced tool-inspect "$tool" inspect --key-file key file.dat missing.dat
    traced tool-fail "$tool" set --key-file key --short x --long y missing.dat
    traced tool-bad-key "$tool" get --key-file missing-key file.dat
  })
  grep -q 'Rev-B' "$work/tool-get.out" || { echo "FAIL: the tool did not read the record back" >&2; exit 1; }
  for name in tool-set tool-rekey tool-get tool-inspect tool-fail tool-bad-key; do check "$name"; done
fi
[ "$status" = 0 ] && echo "no system call carried the key"
exit "$status"
