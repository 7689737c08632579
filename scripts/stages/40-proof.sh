#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proof stage: the reliability tests and the unit tests under
# ThreadSanitizer, the unit tests under valgrind memcheck, the benchmarks built and run once briefly (no
# timing is asserted), and the fuzzers built and run for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

need_packages base proof
jobs=$(jobs_count)
# Seconds each fuzzer runs.
fuzz_seconds=${QUILLMARK_FUZZ_SECONDS:-20}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-proof.XXXXXX")
trap 'rm -rf "$work"' EXIT

banner "proof: reliability tests under ThreadSanitizer"
unit_tests=(cipher_test presence_rule_test stamp_memory_test key_test rekey_test module_shell_test exports_test
  error_channel_test fault_test)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target reliability_test quillmark_cli tool_test ordered_pool_test \
  "${unit_tests[@]}"
ctest --preset tsan -L reliability -j "$jobs"

banner "proof: unit tests under ThreadSanitizer"
for test in "${unit_tests[@]}"; do
  echo "-- tsan $test"
  # The key-setting case unloads copies of the library. ThreadSanitizer
  # takes over atexit and runs a handler the unloaded copy registered at
  # the process's exit, in memory no longer mapped; the same case runs in
  # the native and ASan builds.
  filter=()
  [ "$test" != exports_test ] ||
    filter=(--gtest_filter='-*KeySettingIsReadWhenTheLibraryIsLoaded:*TheGuessSettingIsReadAtLoad*')
  TSAN_OPTIONS=halt_on_error=1 "build/tsan/tests/$test" --gtest_brief=1 "${filter[@]}"
done

# The batch's ordered pool on its own, then the tool's batch.
echo "-- tsan ordered_pool_test"
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/tool/ordered_pool_test --gtest_brief=1

# The tool's batch runs files on many threads; under ThreadSanitizer any
# race in it is reported on the tool's standard error, which the tests
# compare.
banner "proof: the tool's batch tests with the tool under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/tool/tool_test \
  --gtest_filter='ToolBatchTest.*:ToolStopTest.*'

banner "proof: unit tests under valgrind memcheck"
# The native stage's build when it ran, the same configuration otherwise.
memcheck_build=build/default
cmake --preset default >/dev/null
cmake --build "$memcheck_build" -j "$jobs" --target "${unit_tests[@]}" reliability_test
memcheck=(valgrind -q --error-exitcode=1 --leak-check=full --child-silent-after-fork=yes)
for test in "${unit_tests[@]}"; do
  echo "-- memcheck $test"
  "${memcheck[@]}" "$memcheck_build/tests/$test" --gtest_brief=1
done
# The process-load and SIGKILL cases are left out: their children are
# forked while other threads of the test run, so valgrind finds those
# threads' memory lost in each child and turns its exit code into 1. They
# run the same library code as the threaded load case, which stays in.
echo "-- memcheck reliability_test"
"${memcheck[@]}" "$memcheck_build/tests/reliability/reliability_test" --gtest_brief=1 \
  --gtest_filter='-*Processes*:*CrashTest*'

banner "proof: benchmarks, one brief run"
cmake --preset bench -DQUILLMARK_BUILD_TESTS=OFF >/dev/null
cmake --build --preset bench -j "$jobs" --target call_bench block_bench batch_floor call_count quillmark_cli
build/bench/bench/call_bench --benchmark_repetitions=1 --benchmark_min_time=0.01
build/bench/bench/block_bench --rounds 3 --block 100
bench/batch.sh --files 2000 --processes 50 --reps 1
bench/syscall_counts.sh --files 200
bench/callgrind.sh --build build/bench

banner "proof: fuzzers, ${fuzz_seconds} s each"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in trailer label_line judge; do
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  mkdir -p "$work/corpus-$target"
  log=$work/fuzz-$target.log
  status=0
  build/fuzz/fuzz/fuzz_$target -max_total_time="$fuzz_seconds" -max_len=4096 \
    -artifact_prefix="$work/" "$work/corpus-$target" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  tail -n 2 "$log"
  if ((status != 0)); then
    echo "fuzz_$target failed (exit $status):" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
done
# The judge's verdicts on every tail of its corpus, checked by the model of
# the rule written apart from the code.
banner "proof: the judge's corpus against the independent model"
rm -f "$work/judged.txt"
find "$work/corpus-judge" fuzz/corpus/judge -type f -print0 | sort -z |
  QUILLMARK_JUDGE_LOG=$work/judged.txt xargs -0 build/fuzz/fuzz/fuzz_judge >"$work/judge-runs.log" 2>&1 ||
  { tail -n 20 "$work/judge-runs.log" >&2; exit 1; }
python3 tests/vectors/presence_model.py --check "$work/judged.txt"
echo "proof stage passed"
