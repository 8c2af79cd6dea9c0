#!/usr/bin/env bash
# Accessibility as a screen reader finds it: starts an X server (Xvfb
# -displayfd), a private D-Bus session bus and the AT-SPI bus with its
# registry, runs Fenwave with its accessibility bridge on, and lets
# accessibility_test.py read and drive the tree.  Everything is bounded in
# time and stopped by PID at the end.
#
#   bash tests/app/accessibility_test.sh <path of the fenwave program>
set -u
program=${1:?usage: accessibility_test.sh <fenwave program>}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3 # the system's, which has pyatspi

for tool in Xvfb dbus-daemon /usr/libexec/at-spi-bus-launcher "$python"; do
  command -v "$tool" >/dev/null || { echo "accessibility test: $tool is missing (bash tools/deps.sh)"; exit 1; }
done
"$python" -c 'import pyatspi' 2>/dev/null || { echo "accessibility test: python3-pyatspi is missing"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  # What the launcher started (the accessibility bus, and the registry the
  # bus started) first, then everything this script started, each by PID.
  for p in "${pids[@]}"; do
    for child in $(pgrep -P "$p" 2>/dev/null); do
      for grandchild in $(pgrep -P "$child" 2>/dev/null); do kill "$grandchild" 2>/dev/null; done
      kill "$child" 2>/dev/null
    done
  done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  # A program that hangs does not end on SIGTERM: after 5 s it is killed.
  for p in "${pids[@]}"; do
    for i in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "accessibility test: FAILED: $*"
  for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 20 "$log"; }; done
  exit 1
}
# Waits (at most $2 tenths of a second) until the command $1 succeeds.
wait_for() { local i; for i in $(seq "$2"); do eval "$1" && return 0; sleep 0.1; done; return 1; }

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <"$work/display" || fail "Xvfb gave no display number"
export DISPLAY=":$number"

dbus-daemon --session --nofork --print-address=3 3>"$work/bus-address" >"$work/dbus.log" 2>&1 &
pids+=($!)
wait_for '[ -s "$work/bus-address" ]' 100 || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus-address")
export XDG_RUNTIME_DIR=$work
# The program keeps its last state and presets under XDG_CONFIG_HOME: the
# user's own must neither steer the test nor be changed by it.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
unset AT_SPI_BUS_ADDRESS

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/launcher.log" 2>&1 &
pids+=($!)
wait_for 'gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.a11y.Bus 2>/dev/null | grep -q true' 100 \
  || fail "the accessibility bus did not start"

unset QT_QPA_PLATFORM
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" >"$work/fenwave.log" 2>&1 &
app=$!
pids+=($app)

timeout 180 "$python" "$here/accessibility_test.py" "$app"
result=$?
kill -0 "$app" 2>/dev/null || fail "Fenwave ended during the test (exit code of the reader $result)"
[ "$result" -eq 0 ] || fail "the reader found faults (exit code $result)"
echo "accessibility test: passed"
