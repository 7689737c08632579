#!/usr/bin/env bash
# Installs what this machine lacks, builds every target and runs every test.
# Each stage in scripts/stages/ does one part; any failing stage fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUILLMARK_ROOT="$PWD"

# shellcheck source=scripts/lib.sh
source scripts/lib.sh

install_packages_from scripts/packages/base.txt

failed=()
for stage in scripts/stages/*.sh; do
  name=$(basename "$stage" .sh)
  banner "stage $name"
  if ! bash "$stage"; then
    failed+=("$name")
    echo "!!! stage $name FAILED"
  fi
done

banner "summary"
if ((${#failed[@]})); then
  echo "failed stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
