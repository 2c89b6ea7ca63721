#!/usr/bin/env bash
# The Windows program under wine on a virtual display: it opens its borderless
# 960×680 window on the Seal section and draws the seal screen (checked on a
# screenshot: the selected navigation row, the page's text, Cyrillic and the
# colour emoji of its labels), the shipped program carries no status probe,
# dragging the title bar moves the window, dragging its corner resizes it down
# to its minimum size, and the close button ends it with status 0.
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
# A wine folder of its own, so that its own wine server and desktop start on
# this display: a desktop that another wine program started without one
# would give this program no window.
cp -a "${WINEPREFIX:-$HOME/.wine}" "$work/wine"
export WINEPREFIX=$work/wine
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
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap 'stop; _vd_stop' EXIT

# Wine starts its services first: the window can take a while on a busy machine.
window=$(wait_for_window lateryn-desktop 90) || { echo "no window" >&2; cat "$work/log" >&2; exit 1; }
source "$here/on_screen.sh"
wait_probe 'p.section === "seal"' 60
settle

source "$here/wine_screen_checks.sh"
check_seal_screen "$shots/wine-seal-screen.png"
close_program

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

# Dragging the bottom-right corner resizes the window (the hit test's corner
# answer is acted on only for a window with a sizing frame). A drag that came
# too early is repeated.
drag_corner() { # DX DY; sets before, after
  local attempt i
  before=$(geometry)
  after=$before
  for attempt in 1 2 3; do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" $((WIDTH - 3)) $((HEIGHT - 3)) mousedown 1 sleep 0.5 \
      mousemove_relative -- "$1" "$2" sleep 0.3 mousemove_relative 1 1 sleep 0.3 mouseup 1
    for i in $(seq 1 30); do
      after=$(geometry)
      [ "$after" != "$before" ] && return 0
      sleep 0.1
    done
  done
}
drag_corner 70 50
width=${after#* } height=${width#*x} width=${width%x*}
[ "${after% *}" = "${before% *}" ] && [ "$width" -gt 960 ] && [ "$height" -gt 680 ] ||
  fail "corner drag: $before -> $after"
# The program takes in the new size and lays its frames out for it.
wait_probe "p.window.width === $width && p.window.height === $height" 20 || fail "not drawn at ${width}x$height"
# Pushed past the program's minimum size (620×480 at this scale), the
# window stops there. Wine gives the window manager no minimum for a resizable
# window, so the X window itself can shrink further while the program's own
# window (what Windows makes of its minimum) stays at the minimum: only that
# is checked.
drag_corner -900 -900
[ "$after" != "$before" ] || fail "second corner drag: the window stayed $before"
wait_probe 'p.window.width === 620 && p.window.height === 480' 20 || fail "not held at the minimum size"

kill "$app" 2>/dev/null || true
echo "seal screen drawn under wine; screenshot checked; window moved and resized"
