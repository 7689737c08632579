#!/usr/bin/env bash
# Batch throughput of the quillmark tool: `quillmark set` on many small
# files in one process with -j 1 and -j <cores>, against one process of the
# tool per file, and against the in-process floor (batch_floor: the system
# calls of one SetInfo per file, nothing else) with the same job counts;
# with --against, also against the tool of another build (an earlier
# commit built the same way), with the same job counts in the same run.
#
#   bench/batch.sh [--files N] [--processes M] [--reps R] [--build DIR] [--against DIR]
#
# N files (default 100000) are made in a scratch directory and stamped once
# so every measured run replaces a record; M of them (default 10000) are
# stamped by separate processes. Each figure is the median of R runs
# (default 3), the kinds of run taking turns. Prints files per second and
# the ratios. Asserts nothing about timing; fails only when a run fails.
set -euo pipefail
cd "$(dirname "$0")/.."

files=100000
processes=10000
reps=3
build=build/bench
against=
while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --processes) processes=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --against) against=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--processes M] [--reps R] [--build DIR] [--against DIR]" >&2; exit 2 ;;
  esac
done
tool=$build/tools/quillmark
floor=$build/bench/batch_floor
other=${against:+$against/tools/quillmark}
for binary in "$tool" "$floor" ${other:+"$other"}; do
  [ -x "$binary" ] || { echo "missing $binary: build the bench preset with the tools" >&2; exit 1; }
done
((processes <= files)) || processes=$files
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
list=$work/list
python3 - "$work/files" "$files" "$list" <<'PY'
import os, sys
folder, count, listing = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.mkdir(folder)
# 100 bytes whose last 24 are zero: no record yet.
body = bytes((i * 31 + 7) & 0xFF for i in range(76)) + bytes(24)
with open(listing, "w") as names:
    for i in range(count):
        path = os.path.join(folder, "f%06d" % i)
        with open(path, "wb") as f:
            f.write(body)
        names.write(path + "\n")
PY
head -n "$processes" "$list" >"$work/list-processes"

set_args=(set --short batch --long "batch record" --quiet)
"$tool" "${set_args[@]}" --files-from "$list" -j "$cores" >/dev/null  # first records, warm caches

now() { date +%s%N; }
# Each run prints its seconds: the whole process, started to ended, for
# the floors and the tool alike.
timed() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", (b - a) / 1e9 }'
}
run_floor() { timed "$floor" "$list" "$1"; }
run_floor-own() { timed "$floor" "$list" "$1" own-tables; }
run_tool() { timed "$tool" "${set_args[@]}" --files-from "$list" -j "$1"; }
run_against() { timed "$other" "${set_args[@]}" --files-from "$list" -j "$1"; }
run_processes() {
  local t0 t1
  t0=$(now)
  xargs -d '\n' -n 1 "$tool" "${set_args[@]}" <"$work/list-processes" >/dev/null
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", (b - a) / 1e9 }'
}

kinds=("floor 1" "floor $cores" "floor-own $cores" "tool 1" "tool $cores" "processes 1")
[ -z "$other" ] || kinds+=("against 1" "against $cores")
declare -A times
for ((r = 0; r < reps; ++r)); do
  for ((k = 0; k < ${#kinds[@]}; ++k)); do
    kind=${kinds[$(((k + r) % ${#kinds[@]}))]}
    read -r what jobs <<<"$kind"
    seconds=$("run_$what" "$jobs")
    times[$kind]+="$seconds "
  done
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
rate() {  # files per second of a kind
  local count=$files
  [[ $1 == processes* ]] && count=$processes
  awk -v n="$count" -v s="$(median "${times[$1]}")" 'BEGIN { printf "%.1f\n", n / s }'
}

echo "batch: $files files ($processes by separate processes), $reps runs each, $cores cores"
printf '  %-42s %12s\n' "run" "files/s"
printf '  %-42s %12s\n' "in-process floor, 1 thread" "$(rate "floor 1")"
printf '  %-42s %12s\n' "in-process floor, $cores threads" "$(rate "floor $cores")"
printf '  %-42s %12s\n' "floor, $cores threads, own descriptor tables" "$(rate "floor-own $cores")"
printf '  %-42s %12s\n' "quillmark set -j 1" "$(rate "tool 1")"
printf '  %-42s %12s\n' "quillmark set -j $cores" "$(rate "tool $cores")"
printf '  %-42s %12s\n' "one quillmark process per file" "$(rate "processes 1")"
if [ -n "$other" ]; then
  printf '  %-42s %12s\n' "other build: set -j 1" "$(rate "against 1")"
  printf '  %-42s %12s\n' "other build: set -j $cores" "$(rate "against $cores")"
fi
ratio() { awk -v a="$(rate "$1")" -v b="$(rate "$2")" 'BEGIN { printf "%.3f\n", a / b }'; }
echo "ratios (files/s over files/s)"
printf '  %-42s %8s\n' "set -j 1 / floor 1 thread" "$(ratio "tool 1" "floor 1")"
printf '  %-42s %8s\n' "set -j $cores / floor $cores threads" "$(ratio "tool $cores" "floor $cores")"
printf '  %-42s %8s\n' "set -j $cores / floor, own tables" "$(ratio "tool $cores" "floor-own $cores")"
printf '  %-42s %8s\n' "set -j $cores / set -j 1" "$(ratio "tool $cores" "tool 1")"
printf '  %-42s %8s\n' "set -j 1 / one process per file" "$(ratio "tool 1" "processes 1")"
if [ -n "$other" ]; then
  printf '  %-42s %8s\n' "set -j 1 / other build's -j 1" "$(ratio "tool 1" "against 1")"
  printf '  %-42s %8s\n' "set -j $cores / other build's -j $cores" "$(ratio "tool $cores" "against $cores")"
fi
