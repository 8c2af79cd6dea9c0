#!/usr/bin/env bash
# Builds Fenwave and runs every test: the normal build (core and GUI tests),
# then the core tests under ThreadSanitizer, then under AddressSanitizer with
# UndefinedBehaviorSanitizer.  Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

jobs=$(nproc)
summary=()

run_ctest() { # <build dir> <label> [ctest args...]
  local dir=$1 name=$2; shift 2
  bash tools/jack-clean.sh # what an earlier run's killed JACK servers left behind
  local log
  log=$(mktemp)
  set +e
  (cd "$dir" && "$@" ctest --output-on-failure -j"$jobs" ${CTEST_ARGS:-}) 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  summary+=("$name: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
  rm -f "$log"
  return "$rc"
}

echo "== source checks"
bash tools/checks/includes.sh
bash tools/checks/layers.sh

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The committed pictures are what the generator draws (before the rest is built).
bash tools/checks/pictures.sh build
cmake --build build -j"$jobs"
run_ctest build "normal"

echo "== ThreadSanitizer (core)"
cmake -S . -B build-tsan -G Ninja -DFENWAVE_SANITIZE=thread -DFENWAVE_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs"
# TSan cannot start with high mmap randomisation; run without it.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build-tsan "tsan" setarch "$(uname -m)" -R env

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (core)"
cmake -S . -B build-asan -G Ninja -DFENWAVE_SANITIZE=address -DFENWAVE_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_ctest build-asan "asan+ubsan"

if [ -x tools/fuzz.sh ] && [ "${FENWAVE_FUZZ_SECONDS:-60}" != "0" ]; then
  echo "== fuzzing"
  bash tools/fuzz.sh "${FENWAVE_FUZZ_SECONDS:-60}"
fi

if [ -x tools/xvfb-smoke.sh ]; then
  echo "== desktop run under Xvfb"
  bash tools/xvfb-smoke.sh
fi

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
