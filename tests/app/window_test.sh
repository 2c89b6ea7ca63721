#!/usr/bin/env bash
# The program opens its borderless 960×680 window on a virtual display, obeys
# the minimum size, opens a capsule file named on the command line in the
# Open section, writes no core files, and exits with 0 when its close button
# is clicked.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
start_virtual_display 1400x1000

config=$(mktemp -d)
capsule="$config/letter.zorb"
printf '{}' >"$capsule"
XDG_CONFIG_HOME="$config" "$program" "$capsule" >"$config/log" 2>&1 &
app=$!
window=$(wait_for_window lateryn-desktop) || { echo "no window" >&2; cat "$config/log" >&2; exit 1; }

# Passwords and plaintext stay out of core files.
core_limit=$(awk '/^Max core file size/ {print $5, $6}' "/proc/$app/limits")
[ "$core_limit" = "0 0" ] || { echo "core file size limit is $core_limit" >&2; exit 1; }

eval "$(xdotool getwindowgeometry --shell "$window")"
[ "${WIDTH}x${HEIGHT}" = 960x680 ] || { echo "window is ${WIDTH}x${HEIGHT}" >&2; exit 1; }
# No system decorations: the window manager leaves no frame around it.
frame=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null || true)
case "$frame" in *"= 0, 0, 0, 0"*|*"not found"*|"") ;; *) echo "decorated: $frame" >&2; exit 1 ;; esac

# Started with a file: the Open row (the third) is the selected one.
pixel() {
  import -silent -window root -crop "1x1+$((X + $1))+$((Y + $2))" +repage -format '%[pixel:p{0,0}]' info: 2>/dev/null
}
selected=""
for i in $(seq 1 30); do
  selected=$(pixel 200 250)
  [ "$selected" = 'srgb(42,35,15)' ] && break
  sleep 0.1
done
[ "$selected" = 'srgb(42,35,15)' ] || { echo "Open row not selected (pixel $selected)" >&2; exit 1; }

geometry() { eval "$(xdotool getwindowgeometry --shell "$window")"; echo "$X,$Y ${WIDTH}x$HEIGHT"; }
# Waits until the geometry differs from the given one; prints the new one.
geometry_after() {
  local now i
  for i in $(seq 1 30); do
    now=$(geometry)
    [ "$now" != "$1" ] && break
    sleep 0.1
  done
  echo "$now"
}

# Dragging the title bar moves the window. The window manager takes over the
# drag only once the program has answered the press, which a slow build does
# late: the button is held long, and a drag that came too early is repeated.
start=$(geometry)
for attempt in 1 2 3; do
  xdotool mousemove --window "$window" 300 20 mousedown 1 sleep 0.5 mousemove_relative 60 40 sleep 0.3 \
    mousemove_relative 10 10 sleep 0.3 mouseup 1
  moved=$(geometry_after "$start")
  [ "$moved" != "$start" ] && break
done
[ "${moved#* }" = 960x680 ] && [ "${moved% *}" != "${start% *}" ] || { echo "move: $start -> $moved" >&2; exit 1; }

# A double click on the title bar maximises; another restores.
double_click() { xdotool mousemove --window "$window" 300 20 mousedown 1 sleep 0.08 mouseup 1 sleep 0.12 mousedown 1 sleep 0.08 mouseup 1; }
# A slow build can answer the first press so late that the window manager
# starts its move after the button is up and then takes the second press
# itself; Escape ends such a move before the double click is tried again.
double_click_from() {
  local after attempt
  for attempt in 1 2 3; do
    double_click
    after=$(geometry_after "$1")
    [ "$after" != "$1" ] && break
    xdotool key Escape
    sleep 0.5
  done
  echo "$after"
}
maximised=$(double_click_from "$moved")
[ "${maximised#* }" = 1400x1000 ] || { echo "maximise: $moved -> $maximised" >&2; exit 1; }
restored=$(double_click_from "$maximised")
[ "$restored" = "$moved" ] || { echo "restore: $maximised -> $restored" >&2; exit 1; }

# A press 3 points inside the bottom-right corner resizes towards south-east.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH - 3)) $((HEIGHT - 3)) mousedown 1 sleep 0.2 mousemove_relative 40 30 \
  sleep 0.2 mousemove_relative 10 10 sleep 0.2 mouseup 1
resized=$(geometry_after "$restored")
[ "${resized% *}" = "${restored% *}" ] && [ "${resized#* }" = 1010x720 ] || { echo "resize: $restored -> $resized" >&2; exit 1; }

xdotool windowsize "$window" 300 200
for i in $(seq 1 30); do
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "$WIDTH" -ge 620 ] && [ "$HEIGHT" -ge 480 ] && [ "$WIDTH" -le 700 ] && break
  sleep 0.1
done
[ "$WIDTH" -ge 620 ] && [ "$HEIGHT" -ge 480 ] || { echo "shrank to ${WIDTH}x${HEIGHT}" >&2; exit 1; }

# The close button: 6 points from the right edge, 32 wide, in the 44-point title bar.
xdotool mousemove --window "$window" $((WIDTH - 6 - 16)) 22 click 1
for i in $(seq 1 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then echo "still running after close" >&2; kill "$app"; exit 1; fi
wait "$app"
status=$?
rm -rf "$config"
exit "$status"
