#!/usr/bin/env bash
# Start-up benchmark: time from launching the program to its first frame of
# the main window drawn and flushed to the X server, and its resident memory,
# over several runs under Xvfb (or the offscreen platform when Xvfb is
# missing).  The splash does not hold up the main window (it closes by itself
# 3 s later), so no wait is skipped: the program prints a time stamp once its
# first frame is out (FENWAVE_STARTUP_TRACE=1) and this script subtracts its
# own launch time stamp.
#
#   bash bench/app/startup.sh [build dir] [runs]
# Targets (medians): first frame within 300 ms, resident memory after 1 s
# within 60 MiB.  Exits 1 when a target is missed or its figure is missing.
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
  # The server picks a free display itself and writes its number to fd 3.
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
  pids+=($!)
  read -r -t 20 number <"$work/displayfd" || { echo "Xvfb did not start"; exit 1; }
  display=":$number"
  export DISPLAY=$display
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
  [ -n "$line" ] || { echo "run $i: no first frame within 2 s"; cat "$log"; kill "$pid"; exit 1; }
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
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{if (NR) print a[int((NR+1)/2)]}'; }
# check <what> <median or empty> <limit>: prints ok, MISSED or missing; 1 unless ok.
check() {
  if [ -z "$2" ]; then echo "  $1: missing   MISSED"; return 1; fi
  if awk -v v="$2" -v l="$3" 'BEGIN{exit !(v <= l)}'; then echo "  $1: $2 <= $3   ok"; return 0; fi
  echo "  $1: $2 > $3   MISSED"; return 1
}
echo "Fenwave start-up, $runs runs, platform $platform"
echo "  launch to first frame (ms): $(stats "${paint_ms[@]}")   target 300"
echo "  resident memory at first frame (MiB): $(kb "${rss_first[@]}")"
echo "  resident memory after 1 s (MiB): $(kb "${rss_steady[@]}")   target 60"
paint_median=$(median "${paint_ms[@]}")
rss_median=$(median "${rss_steady[@]}")
echo "targets"
status=0
check "median launch to first frame (ms)" "${paint_median:+$(awk -v t="$paint_median" 'BEGIN{printf "%.1f", t/10}')}" 300 || status=1
check "median resident memory after 1 s (MiB)" "${rss_median:+$(awk -v k="$rss_median" 'BEGIN{printf "%.1f", k/1024}')}" 60 || status=1
exit "$status"
