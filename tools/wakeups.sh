#!/usr/bin/env bash
# Idle wake-ups of the display: starts it without a screen and without audio,
# lets it settle, then counts every thread's context switches (voluntary and
# not) over a window and prints them per second beside the floor, the scan
# tick's own 25 a second (one wake-up per 40 ms tick).  A wake-up is a
# voluntary switch (the thread slept and was woken); switches forced by other
# programs' load are printed beside them but not counted.
#
#   tools/wakeups.sh [--seconds N] [--settle N] [--build DIR] [-- command args...]
#
# Defaults: 30 s window, 5 s settle, build/app/fenwave --no-audio under
# QT_QPA_PLATFORM=offscreen.  Exits 1 when the program ended early.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30 settle=5 build=build
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--seconds N] [--settle N] [--build DIR] [-- command args...]" >&2; exit 2 ;;
  esac
done
if [ $# -eq 0 ]; then
  set -- "$build/app/fenwave" --no-audio
fi

home=$(mktemp -d)
QT_QPA_PLATFORM=offscreen HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home \
  "$@" >"$home/log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT

# Prints "tid name voluntary involuntary" for every thread of the process.
sample() {
  local task
  for task in /proc/"$pid"/task/*; do
    [ -r "$task/status" ] || continue
    awk -v tid="${task##*/}" '
      /^Name:/ { name = $2 }
      /^voluntary_ctxt_switches:/ { v = $2 }
      /^nonvoluntary_ctxt_switches:/ { n = $2 }
      END { print tid, name, v, n }' "$task/status"
  done
}

sleep "$settle"
kill -0 "$pid" 2>/dev/null || { echo "the program ended during the settle time:" >&2; cat "$home/log" >&2; exit 1; }
before=$(sample)
sleep "$seconds"
kill -0 "$pid" 2>/dev/null || { echo "the program ended during the measurement:" >&2; cat "$home/log" >&2; exit 1; }
after=$(sample)

echo "wake-ups (voluntary context switches) per second over $seconds s, by thread (pid $pid: $*)"
awk -v secs="$seconds" '
  NR == FNR { v0[$1] = $3; n0[$1] = $4; next }
  { v = $3 - ($1 in v0 ? v0[$1] : 0); n = $4 - ($1 in n0 ? n0[$1] : 0); total += v; forced += n
    if (v + n > 0) printf "  thread %-8s %-16s %8.1f /s   (forced by load: %.1f /s)\n", $1, $2, v / secs, n / secs }
  END { printf "  total %28.1f /s   floor (the 40 ms tick alone): 25.0 /s   ratio %.2f   (forced: %.1f /s)\n", total / secs, total / secs / 25, forced / secs }
' <(echo "$before") <(echo "$after")
