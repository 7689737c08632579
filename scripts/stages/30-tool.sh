#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The quillmark tool in a Release build, as it is packaged: the tool's tests
# and the install tree's consumers (the batch tests also run with the tool
# under ThreadSanitizer in the proof stage). quillmark.exe of both widths
# under Wine is the Windows stage's, and again from its zip the package
# stage's, as are the packages themselves.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

need_packages base

banner "tool: Release build"
cmake -S . -B build/tool -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build/tool -j "$(jobs_count)"

banner "tool: tests, the install tree's consumers, the manual page and README"
ctest --test-dir build/tool -L 'tool|install|man|docs' --output-on-failure -j "$(jobs_count)"
