#!/usr/bin/env bash
# Builds the libFuzzer targets of the link parsers and the preset reader with clang++ (AddressSanitizer
# and UndefinedBehaviorSanitizer, no recovery) in build-fuzz, then runs each
# for $1 seconds (default 60) on a copy of its seed corpus in fuzz/corpus,
# as many targets at once as there are cores.
# Prints the executions per target; exits non-zero on a finding (the input
# that caused it is kept in build-fuzz/).  Set FUZZ_RUNS to run each target a
# fixed number of executions instead of for a time.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(fuzz_tcp_packets fuzz_serial_frames fuzz_serial_packets fuzz_preset_reader fuzz_object_messages fuzz_recent_units)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFENWAVE_FUZZ=ON -DFENWAVE_GUI=OFF -DFENWAVE_BENCH=OFF -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build build-fuzz --target "${targets[@]}" -j"$(nproc)"

# The targets run side by side, as many at once as there are cores (each is
# one process on one core), then their results are told in order.
run_target() { # <target>
  local t=$1 work log rc
  work=$(mktemp -d)
  cp fuzz/corpus/"$t"/* "$work"/
  log=build-fuzz/"$t".log
  local limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
  set +e
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    build-fuzz/fuzz/"$t" "${limit[@]}" -max_len=8192 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/"$t"- "$work" >"$log" 2>&1
  rc=$?
  set -e
  echo "$rc" >build-fuzz/"$t".rc
  rm -rf "$work"
}
parallel=$(nproc)
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$t" &
done
wait
status=0
for t in "${targets[@]}"; do
  log=build-fuzz/"$t".log
  rc=$(cat build-fuzz/"$t".rc 2>/dev/null || echo 1)
  execs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$log")
  if [ "$rc" -ne 0 ]; then
    status=1
    echo "$t: FINDING after ${execs:-?} executions (log: $log)"
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$log" | head -20 || true
  else
    echo "$t: ${execs:-?} executions, no finding"
  fi
done
exit "$status"
