#!/usr/bin/env bash
# Wake-ups of an idle fenwave-unit: context switches a second, summed over
# all of its threads (/proc/PID/task/*/status, voluntary and involuntary),
# over SECONDS (default 30) with 0, 1 and 10 idle displays connected (plain
# TCP connections that send nothing, as a display does between changes).
#
#   bash tools/idle-wakeups.sh [build-dir]        SECONDS=30 by default
#
# Prints one line per case; exits non-zero when the unit would not start or
# a case wakes more than LIMIT (default 2) times a second.
set -euo pipefail

build=${1:-build}
unit="$build/cli/unit/fenwave-unit"
seconds=${SECONDS_TO_MEASURE:-30}
limit=${LIMIT:-2}
[ -x "$unit" ] || { echo "no $unit (build first)" >&2; exit 2; }

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$unit" --no-audio --listen 127.0.0.1:0 --state "$work/unit.txt" 2>"$work/log" &
pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "the unit did not start:" >&2; cat "$work/log" >&2; exit 2; }

switches() {
    local total=0 n
    for status in /proc/"$pid"/task/*/status; do
        n=$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$status" 2>/dev/null || echo 0)
        total=$((total + n))
    done
    echo "$total"
}

fail=0
connected=0
fds=()
for displays in 0 1 10; do
    while [ "$connected" -lt "$displays" ]; do
        exec {fd}<>"/dev/tcp/127.0.0.1/$port"
        fds+=("$fd")
        connected=$((connected + 1))
    done
    # Let the connections settle (accept, log, thread start) before counting.
    for _ in $(seq 50); do
        [ "$(grep -c 'display connected' "$work/log" || true)" -ge "$displays" ] && break
        sleep 0.1
    done
    sleep 1
    before=$(switches)
    sleep "$seconds"
    after=$(switches)
    threads=$(ls /proc/"$pid"/task | wc -l)
    rate=$(awk -v d=$((after - before)) -v s="$seconds" 'BEGIN {printf "%.2f", d / s}')
    ok=$(awk -v r="$rate" -v l="$limit" 'BEGIN {print (r <= l) ? "ok" : "MISSED"}')
    echo "idle displays $displays: $rate context switches a second over ${seconds} s ($threads threads) <= $limit: $ok"
    [ "$ok" = ok ] || fail=1
done
for fd in "${fds[@]}"; do exec {fd}>&-; done
exit "$fail"
