#!/usr/bin/env bash
# Start-up benchmark: time from launching the program to the first paint of
# the main window, and its resident memory, over several runs under Xvfb (or
# the offscreen platform when Xvfb is missing).  The splash does not hold up
# the main window (it closes by itself 3 s later), so no wait is skipped: the
# program prints a time stamp at its first paint (FENWAVE_STARTUP_TRACE=1)
# and this script subtracts its own launch time stamp.
#
#   bash bench/app/startup.sh [build dir] [runs]
# Targets: first paint within 300 ms, resident memory within 60 MB.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-10}
program=$build/app/fenwave
[ -x "$program" ] || { cmake -S . -B "$build" -G Ninja >/dev/null; cmake --build "$build" --target fenwave -j"$(nproc)" >/dev/null; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

platform="offscreen"
if command -v Xvfb >/dev/null; then
  for n in $(seq 121 150); do [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }; done
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
  unset QT_QPA_PLATFORM
  platform="xcb (Xvfb $display)"
else
  export QT_QPA_PLATFORM=offscreen
fi

paint_ms=()
rss_first=()
rss_steady=()
for i in $(seq "$runs"); do
  log=$work/run$i.log
  start=$(date +%s%N)
  FENWAVE_STARTUP_TRACE=1 XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work "$program" 2>"$log" &
  pid=$!
  for _ in $(seq 100); do grep -q "first-paint" "$log" && break; sleep 0.02; done
  line=$(grep -m1 "first-paint" "$log" || true)
  [ -n "$line" ] || { echo "run $i: no first paint within 2 s"; cat "$log"; kill "$pid"; exit 1; }
  painted=$(sed -E 's/.*realtime-ns=([0-9]+).*/\1/' <<<"$line")
  paint_ms+=("$(( (painted - start) / 100000 ))") # tenths of a millisecond
  rss_first+=("$(sed -E 's/.*rss-kb=([0-9]+).*/\1/' <<<"$line")")
  sleep 1 # the program settled: splash shown, sound started, ticks running
  rss_steady+=("$(awk '/VmRSS/{print $2}' "/proc/$pid/status")")
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
done

stats() { # prints min / median / max of tenths given as arguments
  printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{printf "min %.1f, median %.1f, max %.1f", a[1]/10, a[int((NR+1)/2)]/10, a[NR]/10}'
}
kb() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{printf "min %.1f, median %.1f, max %.1f", a[1]/1024, a[int((NR+1)/2)]/1024, a[NR]/1024}'; }
echo "Fenwave start-up, $runs runs, platform $platform"
echo "  launch to first paint (ms): $(stats "${paint_ms[@]}")   target 300"
echo "  resident memory at first paint (MiB): $(kb "${rss_first[@]}")"
echo "  resident memory after 1 s (MiB): $(kb "${rss_steady[@]}")   target 60"
