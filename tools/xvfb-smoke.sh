#!/usr/bin/env bash
# Desktop smoke run: starts Fenwave under Xvfb with a window manager and
# checks, printing each step: the splash shows and closes, the frame ends at
# (0, 0), a screenshot is taken, and Alt+F4 ends the program cleanly (exit
# code 0, every thread stopped, no hang).  Self-contained; about 10 seconds.
#
#   bash tools/xvfb-smoke.sh [build dir] [screenshot]
# defaults: build, and build/xvfb-smoke.png
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shot=${2:-$build/xvfb-smoke.png}
program=$build/app/fenwave

for tool in Xvfb openbox xdotool xwininfo import; do
  command -v "$tool" >/dev/null || { echo "xvfb-smoke: $tool is missing (bash tools/deps.sh)"; exit 1; }
done
if [ ! -x "$program" ]; then
  echo "xvfb-smoke: building $program"
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target fenwave -j"$(nproc)" >/dev/null
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "xvfb-smoke: FAILED: $*"; [ -s "$work/fenwave.log" ] && sed 's/^/  | /' "$work/fenwave.log"; exit 1; }
ok() { echo "xvfb-smoke: ok: $*"; }

# A display of our own: Xvfb picks a free number and writes it to the pipe.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 number <"$work/displayfd" || fail "Xvfb gave no display number"
display=":$number"
export DISPLAY=$display
xwininfo -root >/dev/null 2>&1 || fail "Xvfb did not start on $display"
ok "Xvfb on $display"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# Openbox announces itself on the root window once it manages the screen.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  fail "openbox did not start on $display: $(cat "$work/openbox.log" "$work/xvfb.log")"
ok "window manager (openbox) running"

# Waits (at most $2 tenths of a second) until the command $1 succeeds.
wait_for() { local i; for i in $(seq "$2"); do eval "$1" && return 0; sleep 0.1; done; return 1; }

unset QT_QPA_PLATFORM
XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work "$program" >"$work/fenwave.log" 2>&1 &
app=$!
pids+=($app)

frame_id() { xdotool search --onlyvisible --name '^Fenwave$' 2>/dev/null | head -n 1; }

wait_for '[ -n "$(frame_id)" ]' 100 || fail "the frame \"Fenwave\" did not appear"
frame=$(frame_id)
ok "frame \"Fenwave\" shown (window $frame)"

# The splash: an undecorated window of the splash picture's size, centred.
read -r bmp_w bmp_h < <(od -An -t d4 -j18 -N8 "$build/app/VeskEqsplash.bmp")
splash_size="$((bmp_w + 2))x$(( (bmp_h < 0 ? -bmp_h : bmp_h) + 2 ))" # the picture and its border
find_splash() {
  for w in $(xdotool search --onlyvisible --class fenwave 2>/dev/null); do
    [ "$w" = "$frame" ] && continue
    s=$(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w"x"h}')
    [ "$s" = "$splash_size" ] && { echo "$w"; return 0; }
  done
  return 1
}
splash=$(find_splash || true)
[ -n "$splash" ] || fail "no splash window of $splash_size"
ok "splash shown ($splash_size, window $splash)"

# The frame moves to the top-left corner once it is first exposed.
corner() { xwininfo -id "$frame" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x","y}'; }
outer() { # the window manager's frame around the client, if any
  local p; p=$(xwininfo -id "$frame" -children | awk '/Parent window id/{print $4}')
  if [ -n "$p" ] && [ "$p" != "$(xwininfo -root | awk '/Window id/{print $4}')" ]; then
    xwininfo -id "$p" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x","y}'
  else corner; fi
}
wait_for '[ "$(outer)" = "0,0" ]' 50 || fail "frame not at (0, 0): decorated frame at $(outer), client at $(corner)"
ok "frame at (0, 0) (client area at $(corner))"

# Wait for the splash to close by itself (3 s), then take the screenshot.
wait_for '! find_splash >/dev/null' 60 || fail "splash still shown after 6 s"
ok "splash closed by itself"
sleep 0.3
mkdir -p "$(dirname "$shot")"
import -window root "$shot" || fail "screenshot"
ok "screenshot $shot"

kill -0 "$app" 2>/dev/null || fail "program ended early"
# No other window of the program (a report box, a message box) is up.
others=$( { xdotool search --onlyvisible --class fenwave 2>/dev/null || true; } | { grep -vx "$frame" || true; } | wc -l)
[ "$others" = 0 ] || fail "$others more window(s) of the program shown (a message box?)"
ok "no box shown"
# Alt+F4 as typed on the keyboard: the window manager closes the frame.
xdotool windowactivate --sync "$frame" >/dev/null 2>&1 || true
xdotool key alt+F4
ended=0
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || { ended=1; break; }; sleep 0.1; done
[ "$ended" = 1 ] || { kill -ABRT "$app" 2>/dev/null; fail "program still running 10 s after Alt+F4"; }
set +e; wait "$app"; rc=$?; set -e
[ "$rc" = 0 ] || fail "exit code $rc after Alt+F4"
ok "Alt+F4 ended the program: exit code 0, every thread stopped"
# The pictures: the start-up panel at scale 1 against its reference, and the
# @2x pictures at scale 2 (tools/xvfb-pictures.sh, an X server of its own).
bash tools/xvfb-pictures.sh check "$build" || fail "pictures (tools/xvfb-pictures.sh)"
ok "pictures at scale 1 and 2"
# A wheel turn undone with Ctrl+Z and redone with Ctrl+Shift+Z, as pictures.
bash tools/xvfb-undo.sh "$build" || fail "undo and redo (tools/xvfb-undo.sh)"
ok "undo and redo under the real pointer and keys"
echo "xvfb-smoke: all checks passed"
