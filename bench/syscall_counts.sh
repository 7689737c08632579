#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The system calls the quillmark tool makes per file, counted with
# strace -c -f: `quillmark set` on N small files that already end in a
# record, with -j 1 and -j <cores>, beside a run that stamps no file (the
# tool's start, the key, reading the name list), whose counts are taken
# off. Prints each call's count per file for both job counts.
#
#   bench/syscall_counts.sh [--files N] [--build DIR]
#
# N defaults to 2000; DIR to build/bench (the tool at DIR/tools/quillmark).
set -euo pipefail
cd "$(dirname "$0")/.."

files=2000
build=build/bench
while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--build DIR]" >&2; exit 2 ;;
  esac
done
tool=$build/tools/quillmark
[ -x "$tool" ] || { echo "missing $tool: build the bench preset with the tools" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-syscalls.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
body=$(head -c 76 /dev/zero | tr '\0' 'x')
for ((i = 0; i < files; i++)); do
  printf '%s' "$body" >"$work/files/f$i"
  head -c 24 /dev/zero >>"$work/files/f$i"
  echo "$work/files/f$i"
done >"$work/list"
: >"$work/empty"
set_args=(set --short counted --long "counted record" --quiet)
"$tool" "${set_args[@]}" --files-from "$work/list" >/dev/null  # every file ends in a record now

# count LIST JOBS OUT: strace's summary of one run, as "call count" lines.
count() {
  strace -f -c -o "$work/summary" "$tool" "${set_args[@]}" --files-from "$1" -j "$2" \
    >/dev/null 2>"$work/err" || { [ "$1" = "$work/empty" ] || { cat "$work/err" >&2; exit 1; }; }
  awk '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" { print $NF, $4 }' "$work/summary" >"$3"
}

printf 'system calls per file, quillmark set on %d files that end in a record (strace -c -f)\n' "$files"
printf '%-16s %10s %10s\n' call "-j 1" "-j $cores"
for jobs in 1 "$cores"; do
  count "$work/empty" "$jobs" "$work/base-$jobs"
  count "$work/list" "$jobs" "$work/run-$jobs"
done
python3 - "$files" "$work"/base-1 "$work"/run-1 "$work/base-$cores" "$work/run-$cores" <<'PY'
import sys
files = int(sys.argv[1])
def read(path):
    return {name: int(n) for name, n in (line.split() for line in open(path))}
base1, run1, basen, runn = (read(p) for p in sys.argv[2:])
per = lambda run, base, name: (run.get(name, 0) - base.get(name, 0)) / files
names = sorted(set(run1) | set(runn), key=lambda n: (-max(per(run1, base1, n), per(runn, basen, n)), n))
for name in names:
    a, b = (round(per(run, base, name), 2) or 0.0 for run, base in ((run1, base1), (runn, basen)))
    if abs(a) >= 0.005 or abs(b) >= 0.005:
        print(f"{name:<16} {a:10.2f} {b:10.2f}")
PY
