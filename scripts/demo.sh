#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job on the shipped sample: builds the library and the tool,
# stamps a copy of samples/report.dat and reads the record back, showing
# the file's last 24 bytes before and after. The sample itself is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

need_packages base
banner "build"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQUILLMARK_BUILD_TESTS=OFF -DQUILLMARK_INSTALL=OFF >/dev/null
cmake --build build/demo -j "$(jobs_count)" --target quillmark quillmark_cli
tool=build/demo/tools/quillmark

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy="$work/report.dat"
cp samples/report.dat "$copy"

banner "before: $(stat -c %s "$copy") bytes"
"$tool" inspect "$copy"

banner "stamp"
"$tool" set --short "Rev-B" --long "Approved 2026-12" "$copy"

banner "after: $(stat -c %s "$copy") bytes"
"$tool" inspect "$copy"

banner "read back"
"$tool" get "$copy"

banner "stamp again: the record is replaced in place"
"$tool" set --short "Rev-C" --long "Final" "$copy"
"$tool" get "$copy"
echo "length: $(stat -c %s "$copy") bytes"
cmp -n "$(stat -c %s samples/report.dat)" samples/report.dat "$copy" && echo "every byte of the original is unchanged"
