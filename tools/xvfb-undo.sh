#!/usr/bin/env bash
# Undo and redo as a person sees them, under Xvfb at scale 1:
#
#   bash tools/xvfb-undo.sh <build dir>
#
# starts the program on an X server of its own (no window manager), turns
# the LF gain knob with three wheel notches of the real pointer, then types
# Ctrl+Z: the panel equals the start-up panel pixel for pixel; then
# Ctrl+Shift+Z: it equals the turned panel again.  The footer strip (rows
# 408 to 431, the signal path's state) is left out of the comparisons.
# Needs Xvfb, xdotool and ImageMagick (bash tools/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: $0 <build dir>}
program=$build/app/fenwave
footer_rect="0,408 611,431"
pids=()
work=$(mktemp -d)
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "xvfb-undo: FAILED: $*" >&2; exit 1; }
ok() { echo "xvfb-undo: ok: $*"; }

[ -x "$program" ] || fail "$program is not built"
# An X server of its own and the program on it.  A program that could not
# reach its server is started again on a new one, at most three times in
# all: the server, not the program, failed there.
frame=""
for try in 1 2 3; do
  rm -f "$work/displayfd"
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
  xpid=$!
  pids+=("$xpid")
  read -r -t 20 number <"$work/displayfd" || fail "Xvfb gave no display number"
  export DISPLAY=":$number"
  unset QT_QPA_PLATFORM QT_SCALE_FACTOR
  XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work "$program" --no-audio >"$work/fenwave.log" 2>&1 &
  app=$!
  pids+=("$app")
  xdotool mousemove 1270 1010 >/dev/null 2>&1 || true

  unreachable=0
  for _ in $(seq 200); do
    frame=$(xdotool search --onlyvisible --name '^Fenwave$' 2>/dev/null | head -n 1 || true)
    [ -n "$frame" ] && break
    if ! kill -0 "$app" 2>/dev/null; then
      grep -q "could not connect to display" "$work/fenwave.log" || fail "the program ended: $(cat "$work/fenwave.log")"
      unreachable=1
      break
    fi
    sleep 0.1
  done
  [ "$unreachable" = 0 ] && break
  sed 's/^/  | /' "$work/fenwave.log" "$work/xvfb.log" >&2
  echo "xvfb-undo: the program could not reach its X server (try $try of 3)" >&2
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
done
[ -n "$frame" ] || fail "the frame did not appear"
for _ in $(seq 200); do
  [ "$(xdotool search --onlyvisible --class fenwave 2>/dev/null | grep -cvx "$frame" || true)" = 0 ] && break
  sleep 0.1
done

# shot <out>: the panel once two screenshots in a row agree, footer blacked out.
n=0
shot() {
  local previous="" cur w h i
  for i in $(seq 100); do
    n=$((n + 1))
    cur=$work/raw$n.png
    import -window "$frame" "$cur" 2>/dev/null || { sleep 0.1; continue; }
    read -r w h < <(identify -format '%w %h\n' "$cur")
    convert "$cur" -crop "612x432+0+$((h - 432))" +repage -fill black -draw "rectangle $footer_rect" \
      -type TrueColor "$cur.panel.png"
    if [ -n "$previous" ] && [ "$(compare -metric AE "$cur.panel.png" "$previous" null: 2>&1 || true)" = 0 ]; then
      cp "$cur.panel.png" "$1"
      return 0
    fi
    previous=$cur.panel.png
    sleep 0.1
  done
  fail "no two screenshots in a row agreed"
}
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# until_equal <reference> <what>: waits (bounded) until the panel equals it.
until_equal() {
  local i
  for i in $(seq 50); do
    shot "$work/now.png"
    [ "$(differing "$work/now.png" "$1")" = 0 ] && return 0
    sleep 0.1
  done
  cp "$work/now.png" "$build/xvfb-undo-failed.png"
  fail "$2: the panel differs from the expected one in $(differing "$work/now.png" "$1") pixels (kept as $build/xvfb-undo-failed.png)"
}

shot "$work/start.png"
read -r _ height < <(xdotool getwindowgeometry "$frame" | awk '/Geometry/ {split($2, g, "x"); print g[1], g[2]}')
# The LF gain knob's centre: (84, 364) in the panel, below the menu bar.
xdotool mousemove --window "$frame" 84 $((height - 432 + 364))
sleep 0.2
xdotool click 4 click 4 click 4
for _ in $(seq 50); do
  shot "$work/turned.png"
  [ "$(differing "$work/turned.png" "$work/start.png")" != 0 ] && break
  sleep 0.1
done
[ "$(differing "$work/turned.png" "$work/start.png")" != 0 ] || fail "the wheel did not turn the knob"
# The turn is one step once the quiet time has passed; the panel is settled.
sleep 1
shot "$work/turned.png"
ok "three wheel notches turned the LF gain knob"

xdotool windowfocus --sync "$frame" >/dev/null 2>&1 || true
xdotool key ctrl+z
until_equal "$work/start.png" "Ctrl+Z"
ok "Ctrl+Z: the panel equals the start-up panel"
xdotool key ctrl+shift+z
until_equal "$work/turned.png" "Ctrl+Shift+Z"
ok "Ctrl+Shift+Z: the panel equals the turned panel"
echo "xvfb-undo: all checks passed"
