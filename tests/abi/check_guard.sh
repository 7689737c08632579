#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the ABI guard on each stand-in library: the one named "unchanged"
# must pass, every other one must fail, and fail for the ABI (exit status
# 1), not for want of a tool or of debug data (2).
#
#   check_guard.sh <check-abi.sh> <variant dir> CASE...
set -uo pipefail
guard=$1 variants=$2
shift 2
failures=0
for case in "$@"; do
  output=$(bash "$guard" "$variants/$case" 2>&1)
  status=$?
  expected=1
  [ "$case" = unchanged ] && expected=0
  if [ "$status" -eq "$expected" ]; then
    echo "ok: $case (exit status $status)"
  else
    echo "FAILED: $case gave exit status $status, expected $expected:"
    printf '%s\n' "$output" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
done
echo "$# cases, $failures failed"
((failures == 0))
