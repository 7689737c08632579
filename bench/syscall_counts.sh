#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The system calls the quillmark tool makes per file, counted with
# strace -c -f: `quillmark set` on N small files that already end in a
# record, with -j 1 and -j <cores>, beside a run that stamps no file (the
# tool's start, the key, reading the name list), whose counts are taken
# off. Prints each call's count per file for both job counts; with
# --against, the same for the tool of another build, in columns beside.
#
#   bench/syscall_counts.sh [--files N] [--build DIR] [--against DIR]
#
# N defaults to 2000; DIR to build/bench (the tool at DIR/tools/quillmark).
set -euo pipefail
cd "$(dirname "$0")/.."

files=2000
build=build/bench
against=
while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --against) against=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--build DIR] [--against DIR]" >&2; exit 2 ;;
  esac
done
tools=("$build/tools/quillmark")
[ -z "$against" ] || tools+=("$against/tools/quillmark")
for tool in "${tools[@]}"; do
  [ -x "$tool" ] || { echo "missing $tool: build the bench preset with the tools" >&2; exit 1; }
done
tool=${tools[0]}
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

# count TOOL LIST JOBS OUT: strace's summary of one run, as "call count" lines.
count() {
  strace -f -c -o "$work/summary" "$1" "${set_args[@]}" --files-from "$2" -j "$3" \
    >/dev/null 2>"$work/err" || { [ "$2" = "$work/empty" ] || { cat "$work/err" >&2; exit 1; }; }
  awk '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" { print $NF, $4 }' "$work/summary" >"$4"
}

printf 'system calls per file, quillmark set on %d files that end in a record (strace -c -f)\n' "$files"
header=(call "-j 1" "-j $cores")
[ -z "$against" ] || header+=("other -j 1" "other -j $cores")
printf '%-16s' "${header[0]}"; printf ' %12s' "${header[@]:1}"; echo
summaries=()
for t in "${!tools[@]}"; do
  for jobs in 1 "$cores"; do
    count "${tools[$t]}" "$work/empty" "$jobs" "$work/base-$t-$jobs"
    count "${tools[$t]}" "$work/list" "$jobs" "$work/run-$t-$jobs"
    summaries+=("$work/base-$t-$jobs" "$work/run-$t-$jobs")
  done
done
python3 - "$files" "${summaries[@]}" <<'PY'
import sys
files = int(sys.argv[1])
def read(path):
    return {name: int(n) for name, n in (line.split() for line in open(path))}
paths = sys.argv[2:]
pairs = [(read(paths[k]), read(paths[k + 1])) for k in range(0, len(paths), 2)]
per = lambda base, run, name: (run.get(name, 0) - base.get(name, 0)) / files
names = sorted(set().union(*(run for _, run in pairs)),
               key=lambda n: (-max(per(b, r, n) for b, r in pairs), n))
for name in names:
    counts = [round(per(b, r, name), 2) or 0.0 for b, r in pairs]
    if any(abs(c) >= 0.005 for c in counts):
        print(f"{name:<16}" + "".join(f" {c:12.2f}" for c in counts))
PY
