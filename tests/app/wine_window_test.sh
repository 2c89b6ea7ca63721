#!/usr/bin/env bash
# The Windows program under wine on a virtual display: it opens its borderless
# 960×680 window on the Seal section and draws the seal screen (checked on a
# screenshot: the selected navigation row, the page's text, Cyrillic and the
# colour emoji of its labels), the shipped program carries no status probe,
# dragging the title bar moves the window, and the close button ends it with
# status 0.
#   wine_window_test.sh WINE TEST_PROGRAM.exe SHIPPED_PROGRAM.exe
set -euo pipefail
wine=$1
program=$2
shipped=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
start_virtual_display 1400x1000

grep -qa LATERYN_TEST_STATUS_FILE "$program" || { echo "the test build has no probe" >&2; exit 1; }
if grep -qa LATERYN_TEST_STATUS_FILE "$shipped"; then echo "$shipped contains the status probe" >&2; exit 1; fi

work=$(mktemp -d)
shots=${LATERYN_SCREENSHOTS:-$work}
mkdir -p "$shots"
probe="$work/status.json"
# The probe's file and the configuration folder as Windows paths (wine's Z: drive).
start() {
  rm -f "$probe"
  LATERYN_TEST_STATUS_FILE=$(winepath -w "$probe" 2>/dev/null) APPDATA=$(winepath -w "$work" 2>/dev/null) \
    "$wine" "$program" >"$work/log" 2>&1 &
  app=$!
}
start
stop() {
  kill "$app" 2>/dev/null || true
  rm -rf "$work"
}
trap 'stop; _vd_stop' EXIT

# Wine starts its services first: the window can take a while on a busy machine.
window=$(wait_for_window lateryn-desktop 90) || { echo "no window" >&2; cat "$work/log" >&2; exit 1; }
source "$here/on_screen.sh"
wait_probe 'p.section === "seal"' 60
settle

eval "$(xdotool getwindowgeometry --shell "$window")"
[ "${WIDTH}x${HEIGHT}" = 960x680 ] || { echo "window is ${WIDTH}x${HEIGHT}" >&2; exit 1; }
frame=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null || true)
case "$frame" in *"= 0, 0, 0, 0"*|*"not found"*|"") ;; *) echo "decorated: $frame" >&2; exit 1 ;; esac

shot="$shots/wine-seal-screen.png"
shoot "$shot"
fail() { echo "$1 (screenshot: $shot)" >&2; exit 1; }
pixel() { convert "$shot" -crop "1x1+$1+$2" +repage -format '%[pixel:p{0,0}]' info: 2>/dev/null; }
# Pixels in a box whose colour passes an fx test.
count() { # geometry fx
  convert "$shot" -crop "$1" +repage -fx "$2" -format '%[fx:mean*w*h]' info: 2>/dev/null | cut -d. -f1
}

# The Seal row (the first) is the selected one; the title bar has its own shade.
[ "$(pixel 200 120)" = 'srgb(42,35,15)' ] || fail "Seal row not selected (pixel $(pixel 200 120))"
[ "$(pixel 480 8)" = 'srgb(14,15,19)' ] || fail "title bar colour $(pixel 480 8)"
# The page's Cyrillic heading and its text: light pixels right of the
# navigation column.
text=$(count 640x140+300+50 'r > 0.8 && g > 0.8 && b > 0.8 ? 1 : 0')
[ "${text:-0}" -ge 300 ] || fail "no page text drawn ($text light pixels)"
# Colour emoji: the calendar button's 📅 beside the unlock field draws
# saturated pixels, which no grey of the palette has.
emoji=$(count 40x40+540+340 'abs(r-g) > 0.35 || abs(g-b) > 0.35 || abs(b-r) > 0.35 ? 1 : 0')
[ "${emoji:-0}" -ge 20 ] || fail "no colour emoji drawn ($emoji coloured pixels)"

# The close button: 6 points from the right edge, 32 wide, in the 44-point title bar.
xdotool mousemove --window "$window" $((WIDTH - 6 - 16)) 22 click 1
for i in $(seq 1 150); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "still running after close"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || { cat "$work/log" >&2; fail "exit status $status"; }

# A second start for the move: under wine the window's own idea of where it
# is lags behind a move made by the window manager, so clicks after it are
# not checked.
start
window=$(wait_for_window lateryn-desktop 90) || { echo "no window the second time" >&2; cat "$work/log" >&2; exit 1; }
wait_probe 'p.section === "seal"' 60
settle
# Dragging the title bar moves the window (the hit test's answer reaches the
# window manager through wine). A drag that came too early is repeated.
geometry() { eval "$(xdotool getwindowgeometry --shell "$window")"; echo "$X,$Y ${WIDTH}x$HEIGHT"; }
start=$(geometry)
moved=$start
for attempt in 1 2 3; do
  xdotool mousemove --window "$window" 300 20 mousedown 1 sleep 0.5 mousemove_relative 60 40 sleep 0.3 \
    mousemove_relative 10 10 sleep 0.3 mouseup 1
  for i in $(seq 1 30); do
    moved=$(geometry)
    [ "$moved" != "$start" ] && break
    sleep 0.1
  done
  [ "$moved" != "$start" ] && break
done
[ "${moved#* }" = 960x680 ] && [ "${moved% *}" != "${start% *}" ] || fail "move: $start -> $moved"

kill "$app" 2>/dev/null || true
echo "seal screen drawn under wine; screenshot checked; window moved"
