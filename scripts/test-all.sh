#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what this machine lacks, builds every target and runs every test.
# Each stage in scripts/stages/ does one part and also runs on its own
# (bash scripts/stages/NN-name.sh); any failing stage fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/lib.sh
source scripts/lib.sh

# Every stage's packages in one apt-get run; the stages then skip the step.
mapfile -t lists < <(all_package_lists)
need_packages "${lists[@]}"
export QUILLMARK_PACKAGES_READY=1

failed=()
times=()
for stage in scripts/stages/*.sh; do
  name=$(basename "$stage" .sh)
  banner "stage $name"
  start=$SECONDS
  if ! bash "$stage"; then
    failed+=("$name")
    echo "!!! stage $name FAILED"
  fi
  times+=("$name: $((SECONDS - start)) s")
done

banner "summary"
printf '%s\n' "${times[@]}"
if ((${#failed[@]})); then
  echo "failed stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
