#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# User-space instructions per call, counted by callgrind: SetInfo of
# "Rev-B" / "Approved 2026-12", of a CJK label and of a Windows-1252 one,
# GetInfo of the first, the presence rule's JudgeTail within each stamp,
# and the enciphering and deciphering of the first record.
#
#   bench/callgrind.sh [--build DIR] [--calls N]
#
# Each case runs bench/call_count twice under callgrind, with N and 2N
# calls (default N 200), collecting only inside the function measured
# (--toggle-collect); the difference of the two totals over N is one
# call's cost, without the one-time work of the first call. Counts are
# of the build in DIR (default build/bench, the Release build of the
# bench preset, configured and built here when DIR is that default).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
calls=200
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --calls) calls=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--calls N]" >&2; exit 2 ;;
  esac
done
if [ "$build" = build/bench ]; then
  cmake --preset bench >/dev/null
  cmake --build build/bench --target call_count -j 6 >/dev/null
fi
program=$build/bench/call_count
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT

# instructions MODE FUNCTION COUNT: Ir collected inside FUNCTION.
instructions() {
  local out=$work/out
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$2" \
    "$program" "$1" "$3" >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  sed -n 's/^summary: *//p' "$out"
}

# per_call MODE FUNCTION: instructions of one call of FUNCTION.
per_call() {
  local once twice
  once=$(instructions "$1" "$2" "$calls")
  twice=$(instructions "$1" "$2" $((2 * calls)))
  echo $(((twice - once) / calls))
}

printf '%-44s %12s\n' case "instructions"
printf '%-44s %12s\n' 'SetInfo "Rev-B" / "Approved 2026-12"' "$(per_call set-ascii SetInfo)"
printf '%-44s %12s\n' '  of which JudgeTail' "$(per_call set-ascii 'quillmark::JudgeTail*')"
printf '%-44s %12s\n' '  of which EncipherRecord' "$(per_call set-ascii 'quillmark::EncipherRecord*')"
printf '%-44s %12s\n' 'SetInfo CJK "日本" / "東京都千代"' "$(per_call set-cjk SetInfo)"
printf '%-44s %12s\n' '  of which JudgeTail' "$(per_call set-cjk 'quillmark::JudgeTail*')"
printf '%-44s %12s\n' 'SetInfo Windows-1252 "Größe" / "Qualität 2026"' "$(per_call set-latin1 SetInfo)"
printf '%-44s %12s\n' '  of which JudgeTail' "$(per_call set-latin1 'quillmark::JudgeTail*')"
printf '%-44s %12s\n' 'GetInfo "Rev-B" / "Approved 2026-12"' "$(per_call get GetInfo)"
printf '%-44s %12s\n' '  of which DecipherRecord' "$(per_call get 'quillmark::DecipherRecord*')"
