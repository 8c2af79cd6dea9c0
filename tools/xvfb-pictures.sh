#!/usr/bin/env bash
# Screenshots of the main window under Xvfb, at a Qt scale factor, and the
# checks made on them:
#
#   bash tools/xvfb-pictures.sh capture <build dir> <scale> <out.png> [zoom]
#       runs the program at QT_SCALE_FACTOR=<scale> on an X server of its own
#       (no window manager), waits for the splash to close, with zoom 200
#       presses Ctrl+= twice (View > Zoom 200 %), keeps the pointer outside
#       the window, waits until two screenshots in a row agree and writes the
#       main window's panel (612 x 432 times the scale and the zoom, below the
#       menu bar) to out.png.
#
#   bash tools/xvfb-pictures.sh check <build dir> [reference.png]
#       1x: the start-up panel equals the reference pixel for pixel, except
#           the footer strip (rows 408 to 431 of the panel, where the signal
#           path shows its state), which is left out of the comparison;
#       2x: the panel shows the generated @2x pictures exactly (panel logo
#           area, the keys, a gain knob), and not the 1x pictures enlarged;
#       zoom 200 % at 1x: the window is 1224 x 864 below its menu bar and
#           shows the same @2x pictures in the same way.
#
# Default reference: tests/data/startup-1x.png.  Needs Xvfb, xdotool,
# xwininfo and ImageMagick (bash tools/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# The part of the panel the 1x comparison leaves out: the footer strip.
footer_rect="0,408 611,431"

# Everything started here is stopped by its PID, and scratch folders go, when
# the script ends for whatever reason.
pids=()
dirs=()
cleanup() {
  local p d
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for d in "${dirs[@]}"; do rm -rf "$d"; done
}
trap cleanup EXIT

fail() { echo "xvfb-pictures: FAILED: $*" >&2; exit 1; }
ok() { echo "xvfb-pictures: ok: $*"; }

# A capture whose program could not reach its X server is tried again on a
# server of its own, at most three times in all: the server, not the
# program, is what failed there (its log is shown if the last try fails too).
capture() { # <build> <scale> <out> [zoom]
  local try status
  for try in 1 2 3; do
    status=0
    capture_once "$@" || status=$?
    [ "$status" = 0 ] && return 0
    [ "$status" = 2 ] || exit "$status"
    echo "xvfb-pictures: the program could not reach its X server (try $try of 3)" >&2
  done
  fail "the program could not reach three X servers in a row"
}

capture_once() { # <build> <scale> <out> [zoom]
  local build=$1 scale=$2 out=$3 zoom=${4:-100}
  local program=$build/app/fenwave
  [ -x "$program" ] || fail "$program is not built"
  # Called where a failing command does not end the script (see capture):
  # each step that matters says so itself.
  local work; work=$(mktemp -d) || fail "no scratch folder"
  dirs+=("$work")
  local xpid apid

  mkfifo "$work/displayfd" || fail "no pipe for the display number"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
  xpid=$!
  pids+=("$xpid")
  local number
  read -r -t 20 number <"$work/displayfd" || fail "Xvfb gave no display number"
  export DISPLAY=":$number"
  # The server it named takes a connection (it listens before it names
  # itself, so this waits for nothing) before anything is started on it.
  local i
  if ! xwininfo -root >/dev/null 2>&1; then
    sed 's/^/  | /' "$work/xvfb.log" >&2
    kill "$xpid" 2>/dev/null || true
    wait "$xpid" 2>/dev/null || true
    return 2
  fi

  unset QT_QPA_PLATFORM
  QT_SCALE_FACTOR=$scale XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work "$program" >"$work/fenwave.log" 2>&1 &
  apid=$!
  pids+=("$apid")
  # The pointer stays far from the window.
  xdotool mousemove 1590 1190 >/dev/null 2>&1 || true

  local frame=""
  for i in $(seq 200); do
    frame=$(xdotool search --onlyvisible --name '^Fenwave$' 2>/dev/null | head -n 1 || true)
    [ -n "$frame" ] && break
    if ! kill -0 "$apid" 2>/dev/null; then
      if grep -q "could not connect to display" "$work/fenwave.log"; then
        sed 's/^/  | /' "$work/fenwave.log" "$work/xvfb.log" >&2
        kill "$xpid" 2>/dev/null || true
        wait "$xpid" 2>/dev/null || true
        return 2
      fi
      fail "the program ended: $(cat "$work/fenwave.log")"
    fi
    sleep 0.1
  done
  [ -n "$frame" ] || fail "the frame did not appear"
  # The splash is the program's only other visible window; it closes by itself.
  for i in $(seq 200); do
    [ "$(xdotool search --onlyvisible --class fenwave 2>/dev/null | grep -cvx "$frame" || true)" = 0 ] && break
    sleep 0.1
  done
  xdotool mousemove 1590 1190 >/dev/null 2>&1 || true
  if [ "$zoom" = 200 ]; then
    # Without a window manager the keyboard goes where the focus is set.
    xdotool windowfocus --sync "$frame" >/dev/null 2>&1 || fail "the frame took no focus"
    xdotool key --clearmodifiers ctrl+equal ctrl+equal >/dev/null 2>&1 || fail "xdotool sent no keys"
  fi

  local w h pw=$((612 * scale * zoom / 100)) ph=$((432 * scale * zoom / 100))
  local previous="" shot
  for i in $(seq 100); do
    shot=$work/shot$((i % 2)).png
    import -window "$frame" "$shot" 2>/dev/null || { sleep 0.1; continue; }
    read -r w h < <(identify -format '%w %h\n' "$shot")
    if [ "$w" -ge "$pw" ] && [ "$h" -ge "$ph" ] && [ -n "$previous" ] &&
       [ "$(compare -metric AE "$shot" "$previous" null: 2>&1 || true)" = 0 ]; then
      # The panel fills the frame below its menu bar.
      convert "$shot" -crop "${pw}x${ph}+0+$((h - ph))" +repage -type TrueColor "$out" || fail "could not write $out"
      kill "$apid" "$xpid" 2>/dev/null || true
      wait "$apid" "$xpid" 2>/dev/null || true
      return 0
    fi
    [ "$w" -ge "$pw" ] && [ "$h" -ge "$ph" ] && previous=$shot
    sleep 0.1
  done
  fail "no two screenshots in a row agreed"
}

# Number of pixels that differ between two pictures of the same size.
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }

check() { # <build> [reference]
  local build=$1 reference=${2:-tests/data/startup-1x.png}
  local bitmaps=resources/bitmaps
  local work; work=$(mktemp -d)
  dirs+=("$work")

  capture "$build" 1 "$work/one.png"
  local d
  convert "$work/one.png" -fill black -draw "rectangle $footer_rect" "$work/one-cut.png"
  convert "$reference" -fill black -draw "rectangle $footer_rect" "$work/ref-cut.png"
  d=$(differing "$work/one-cut.png" "$work/ref-cut.png")
  [ "$d" = 0 ] || { cp "$work/one.png" "$build/xvfb-pictures-1x.png"; fail "1x start-up differs from $reference in $d pixels (shot kept as $build/xvfb-pictures-1x.png)"; }
  ok "1x start-up panel equals $reference (footer strip left out)"

  capture "$build" 2 "$work/two.png"
  check_double "$build" "$work/two.png" 2x
  capture "$build" 1 "$work/zoom.png" 200
  cp "$work/zoom.png" "$build/xvfb-pictures-zoom200.png"
  local zw zh
  read -r zw zh < <(identify -format '%w %h\n' "$work/zoom.png")
  [ "$zw $zh" = "1224 864" ] || fail "zoom 200 %: the panel is $zw x $zh, not 1224 x 864"
  check_double "$build" "$work/zoom.png" "zoom 200 %"
}

# The checks of a panel shown at twice the size: <build> <png> <label>.
check_double() {
  local build=$1 shot=$2 label=$3
  local bitmaps=resources/bitmaps
  local work; work=$(mktemp -d)
  dirs+=("$work")
  cp "$shot" "$work/two.png"
  local d
  # <picture> <x> <y> <w> <h> [<source x> <source y>]: the screenshot's area
  # at 2 x (x, y) equals the @2x picture's area at 2 x (source x, y), and
  # differs from the 1x picture enlarged.
  expect() {
    local id=$1 x=$2 y=$3 w=$4 h=$5 sx=${6:-0} sy=${7:-0}
    local geo="$((2 * w))x$((2 * h))"
    convert "$work/two.png" -crop "$geo+$((2 * x))+$((2 * y))" +repage "$work/got.png"
    convert "$bitmaps/$id@2x.bmp" -crop "$geo+$((2 * sx))+$((2 * sy))" +repage -type TrueColor "$work/want.png"
    convert "$bitmaps/$id.bmp" -crop "${w}x${h}+$sx+$sy" +repage -scale 200% -type TrueColor "$work/scaled.png"
    d=$(differing "$work/got.png" "$work/want.png")
    [ "$d" = 0 ] || { cp "$work/two.png" "$build/xvfb-pictures-2x.png"; fail "$label: picture $id@2x at ($x, $y) differs in $d pixels"; }
    d=$(differing "$work/got.png" "$work/scaled.png")
    [ "$d" != 0 ] || fail "$label: picture $id at ($x, $y) is the 1x picture enlarged"
  }
  expect 26 460 270 140 75 460 270 # the maker's logo on the panel
  expect 26 10 270 40 30 10 270    # a caption on the panel
  expect 1 450 30 80 20            # FLATTEN key
  expect 5 460 60 62 20            # HI RES, lamp lit
  expect 7 460 85 62 20            # LO RES, lamp dark
  expect 18 450 115 80 20          # EXAMPLE keys, lamps dark
  expect 18 450 165 80 20
  ok "$label panel shows the @2x pictures of the panel and the keys"

  # The LF gain knob: its scale with one of the @2x knob frames ORed over it.
  convert "$work/two.png" -crop "102x112+$((2 * 59))+$((2 * 336))" +repage "$work/knob.png"
  local frame found=""
  for frame in $(seq 1501 1588); do
    convert "$bitmaps/15@2x.bmp" "$bitmaps/$frame@2x.bmp" -compose Lighten -composite -type TrueColor "$work/want.png"
    if [ "$(differing "$work/knob.png" "$work/want.png")" = 0 ]; then found=$frame; break; fi
  done
  [ -n "$found" ] || { cp "$work/two.png" "$build/xvfb-pictures-2x.png"; fail "$label: the LF gain knob shows no @2x knob frame over its @2x scale"; }
  ok "$label LF gain knob shows frame $found@2x over scale 15@2x"
}

case ${1:-} in
  capture) [ "$#" -ge 4 ] || fail "usage: capture <build dir> <scale> <out.png> [zoom]"; capture "$2" "$3" "$4" "${5:-100}"; ok "wrote $4" ;;
  check) [ "$#" -ge 2 ] || fail "usage: check <build dir> [reference.png]"; check "$2" "${3:-}" ;;
  *) echo "usage: $0 capture <build dir> <scale> <out.png> [zoom] | check <build dir> [reference.png]" >&2; exit 2 ;;
esac
