#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The ABI guard: compares the ABI of a build's libquillmark.so with the
# committed baseline src/module/libquillmark.abi (abidw of a build with
# debug data) and fails on any difference: a changed signature or type, an
# export removed or added, a changed symbol version or soname.
#
#   scripts/check-abi.sh BUILD_DIR            compare (exit 0: the same ABI)
#   scripts/check-abi.sh --update BUILD_DIR   write the baseline from BUILD_DIR
#
# An intended change of the ABI: a new soname for an incompatible one, a
# new version node in src/module/quillmark.map for an added function, then
# --update on a RelWithDebInfo build and the new baseline committed with
# the change (docs/packaging.md, "The ABI guard").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=$root/src/module/libquillmark.abi
update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
build=${1:?usage: scripts/check-abi.sh [--update] BUILD_DIR}
for tool in abidw abidiff readelf; do
  command -v "$tool" >/dev/null || { echo "check-abi: $tool is missing (Debian: abigail-tools, binutils)" >&2; exit 2; }
done

library=$build/src/module/libquillmark.so
if [ ! -e "$library" ]; then
  echo "check-abi: no $library (a static build has no shared library to check)" >&2
  exit 2
fi
library=$(readlink -f "$library")
# Read whole before matching: grep -q stops reading at the first match, and
# under pipefail the writer's broken pipe would count as a failure.
section_headers=$(readelf -S "$library")
if ! grep -q '\.debug_info' <<<"$section_headers"; then
  echo "check-abi: $library has no debug data; build it RelWithDebInfo or Debug" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only what the public header makes visible, without the paths of this
# machine or the libraries the library itself needs.
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed \
      --headers-dir "$root/include/quillmark" --drop-private-types --drop-undefined-syms \
      --exported-interfaces-only --type-id-style hash "$library" |
  sed "s|path='$root/|path='|g" >"$work/current.abi"

if ((update)); then
  cp "$work/current.abi" "$baseline"
  echo "check-abi: wrote $baseline from $library"
  exit 0
fi
status=0
abidiff --no-show-locs "$baseline" "$work/current.abi" >"$work/report" 2>&1 || status=$?
if ((status != 0)); then
  cat "$work/report"
  echo "check-abi: the ABI of $library differs from $baseline (abidiff exit status $status)." >&2
  echo "check-abi: if the change is intended, see docs/packaging.md, \"The ABI guard\"." >&2
  exit 1
fi
echo "check-abi: $library has the ABI of $baseline"
