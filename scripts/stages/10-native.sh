#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Native Linux build: every test, the same tests under ASan+UBSan, and
# again with the static libquillmark.a.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

need_packages base
for preset in default asan static; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(jobs_count)"
  ctest --preset "$preset" -j "$(jobs_count)"
done
