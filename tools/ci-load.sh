#!/usr/bin/env bash
# Runs the test suites as a small, busy machine would: ctest pinned to two
# cores (taskset) while busy loops occupy those same two cores.  The loops are
# stopped by their PIDs when the script ends, however it ends.
#
#   bash tools/ci-load.sh [--suites normal,tsan,asan] [--cores 2,3] [--loops 2]
#                         [--jobs 2] [--repeat N] [--no-build] [-- ctest args...]
#
# --suites   which builds to test (default all three: normal, tsan, asan)
# --cores    the two cores to pin to (default: the last two this process may use)
# --loops    busy loops on those cores (default 2)
# --jobs     ctest -j (default 2)
# --repeat   ctest --repeat until-fail:N
# --no-build test the existing build directories as they are
# Builds run unpinned (with -j4) unless --no-build; only the tests are pinned.
# Prints each suite's wall time and ctest summary at the end; exits non-zero
# when a suite failed.
set -euo pipefail
cd "$(dirname "$0")/.."

suites="normal,tsan,asan"
cores=""
loops=2
jobs=2
repeat=""
build=1
extra=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --suites) suites=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --loops) loops=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "ci-load.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ -z "$cores" ]; then
  # The last two cores of this process's affinity list.
  allowed=$(python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[-2:]))')
  cores=$allowed
fi
command -v taskset >/dev/null || { echo "ci-load.sh: taskset (util-linux) is missing" >&2; exit 2; }

loop_pids=()
stop_loops() {
  local pid
  for pid in "${loop_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${loop_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  loop_pids=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM

configure_and_build() { # <dir> [cmake args...]
  local dir=$1; shift
  [ "$build" = 1 ] || return 0
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j4
}

summary=()
failed=0
run_suite() { # <name> <dir> [command prefix...]
  local name=$1 dir=$2; shift 2
  local log start end rc
  log=$(mktemp)
  local args=(--output-on-failure -j"$jobs")
  [ -n "$repeat" ] && args+=(--repeat "until-fail:$repeat")
  args+=("${extra[@]}")
  for _ in $(seq "$loops"); do
    taskset -c "$cores" bash -c 'while :; do :; done' &
    loop_pids+=($!)
  done
  start=$(date +%s)
  set +e
  (cd "$dir" && taskset -c "$cores" "$@" ctest "${args[@]}") 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  end=$(date +%s)
  stop_loops
  summary+=("$name (cores $cores, $loops busy loops, -j$jobs${repeat:+, until-fail:$repeat}): $((end - start)) s, $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
  rm -f "$log"
  [ "$rc" -eq 0 ] || failed=1
}

IFS=, read -r -a chosen <<<"$suites"
for suite in "${chosen[@]}"; do
  case "$suite" in
    normal)
      configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
      run_suite normal build ;;
    tsan)
      configure_and_build build-tsan -DFENWAVE_SANITIZE=thread -DFENWAVE_BENCH=OFF
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        run_suite tsan build-tsan setarch "$(uname -m)" -R ;;
    asan)
      configure_and_build build-asan -DFENWAVE_SANITIZE=address -DFENWAVE_BENCH=OFF
      ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        run_suite asan build-asan ;;
    *) echo "ci-load.sh: unknown suite $suite" >&2; exit 2 ;;
  esac
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
