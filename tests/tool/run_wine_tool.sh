#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs quillmark.exe of one MinGW build under Wine through the main jobs and
# compares its records with those of the Linux tool.
#
#   run_wine_tool.sh <32|64> <quillmark.exe> <Linux quillmark> <expected version>
#
# Wine runs as an unprivileged user in a prefix of its own (wine_session.sh).
set -euo pipefail

width=${1:?width 32 or 64}
exe=$(realpath "${2:?path of quillmark.exe}")
linux_tool=$(realpath "${3:?path of the Linux quillmark}")
version=${4:?expected version}

# shellcheck source=tests/wine_session.sh
source "$(dirname "$0")/../wine_session.sh"
wine_session "$width" wine-tool
wine_require "$exe" "$linux_tool"

mkdir -p "$work/files" "$work/linux"
cp "$exe" "$work/quillmark.exe"
wine_hand_over
wine_boot

# Runs the tool in $work/files with relative names; sets out, err and rc.
# Windows writes "\r\n"; the checks compare lines without the "\r".
wine_tool() {
  local extra_env=()
  while [[ ${1:-} == *=* ]]; do extra_env+=("$1"); shift; done
  rc=0
  (cd "$work/files" && timeout 300 "${as_user[@]}" "${wine_env[@]}" "${extra_env[@]}" \
     "$loader" "$work/quillmark.exe" "$@" >"$work/out" 2>"$work/err") || rc=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}
# The same with the Linux tool in $work/linux.
linux_tool() {
  (cd "$work/linux" && env -u QUILLMARK_KEY "$@" >/dev/null)
}

failures=0
check() {  # check DESCRIPTION ACTUAL EXPECTED
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    echo "  expected: $(printf '%q' "$3")"
    echo "  actual:   $(printf '%q' "$2")"
    failures=$((failures + 1))
  fi
}
same_files() { cmp -s "$work/files/$1" "$work/linux/$1" && echo same || echo different; }
as_owner() { [ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$@"; }

# Fixtures: a file that carries no record, and one the Linux tool stamped.
for dir in files linux; do
  head -c 1000 /dev/urandom >"$work/$dir/plain.bin"
  printf '\0' | dd of="$work/$dir/plain.bin" bs=1 seek=976 conv=notrunc status=none
done
cp "$work/files/plain.bin" "$work/linux/plain.bin"
cp "$work/files/plain.bin" "$work/files/original.bin"
printf 'Other-Key-77\r\n' >"$work/files/key"
cp "$work/files/key" "$work/linux/key"
as_owner -R "$work/files"

wine_tool --version
check "--version" "$rc:$out" "0:quillmark $version"

wine_tool set --short INV-0042 --long "Acme Ltd" plain.bin
linux_tool "$linux_tool" set --short INV-0042 --long "Acme Ltd" plain.bin
check "set adds a record" "$rc:$out" "0:added plain.bin"
check "set writes the bytes the Linux tool writes" "$(same_files plain.bin)" same

wine_tool set --short-hex c3a9ff --long "second texts" plain.bin
linux_tool "$linux_tool" set --short-hex c3a9ff --long "second texts" plain.bin
check "set replaces the record" "$rc:$out" "0:replaced plain.bin"
check "replaced bytes match" "$(same_files plain.bin)" same

wine_tool get plain.bin
check "get" "$rc:$out" "0:$(printf 'plain.bin\té\\xff\tsecond texts')"
wine_tool get --json plain.bin
check "get --json" "$rc:$out" \
  '0:{"path":"plain.bin","record":true,"short":"é�","short_hex":"c3a9ff","long":"second texts"}'

wine_tool set --key-file key --short keyed --long "by file" plain.bin
linux_tool "$linux_tool" set --key-file key --short keyed --long "by file" plain.bin
check "a key file gives the same record" "$(same_files plain.bin)" same
wine_tool QUILLMARK_KEY=Other-Key-77 get plain.bin
check "QUILLMARK_KEY deciphers it" "$rc:$out" "0:$(printf 'plain.bin\tkeyed\tby file')"

wine_tool strip plain.bin
check "strip" "$rc:$out" "0:stripped plain.bin"
check "strip gives back the original bytes" \
  "$(cmp -s "$work/files/plain.bin" "$work/files/original.bin" && echo same)" same

wine_tool get missing.bin plain.bin
check "a missing file fails, the others are done" "$rc:$err" "1:quillmark: missing.bin: no such file"

cp "$work/files/original.bin" "$work/files/readonly.bin"
chmod 444 "$work/files/readonly.bin"
as_owner "$work/files/readonly.bin"
wine_tool set --short x readonly.bin
check "a read-only file fails and stays as it was" \
  "$rc:$(cmp -s "$work/files/readonly.bin" "$work/files/original.bin" && echo same)" "1:same"

wine_tool set --short-hex 4100 plain.bin
check "a usage error exits with 2" "$rc" 2

for i in $(seq 1 40); do cp "$work/files/original.bin" "$work/files/f$i.bin"; echo "f$i.bin"; done \
  >"$work/files/list"
as_owner -R "$work/files"
wine_tool set -j 4 --short many --files-from list
check "-j 4 prints in input order" "$rc:$out" "0:$(sed 's/^/added /' "$work/files/list")"

if ((failures)); then
  echo "$failures check(s) of quillmark.exe ($winearch) failed" >&2
  exit 1
fi
echo "quillmark.exe ($winearch): all checks passed"
