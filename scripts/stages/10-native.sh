#!/usr/bin/env bash
# Native Linux build: every test, then the same tests under ASan+UBSan.
set -euo pipefail
cd "$QUILLMARK_ROOT"
for preset in default asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" -j "$(nproc)"
done
