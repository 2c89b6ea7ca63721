#!/usr/bin/env bash
# The interface scale on a virtual display whose desktop asks for 200 %
# (Xft.dpi 192, as a desktop set to 200 % publishes it): the window opens at
# twice 960×680 pixels and the pointer reaches the widgets where they are
# drawn; choosing 100 % in Settings redraws at once at half the size, keeps
# the window's size in points and is written to settings.json.
#   scale_test.sh LATERYN_DESKTOP [SCREENSHOT_FOLDER]
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
source "$here/on_screen.sh"
start_virtual_display 2000x1500
printf 'Xft.dpi:\t192\n' | xrdb -merge

work=$(mktemp -d)
shots=${2:-$work}
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true; rm -rf "$work"; _vd_stop' EXIT
mkdir -p "$work/config"
start_program "$work/config"

fail() {
  shoot "$shots/scale-failure.png"
  echo "$*" >&2
  exit 1
}
size_is() {
  local i
  for i in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "${WIDTH}x${HEIGHT}" = "$1" ] && return 0
    sleep 0.1
  done
  echo "the window is ${WIDTH}x${HEIGHT}, not $1" >&2
  return 1
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; settle; }

size_is 1920x1360 || fail "the window did not open at 200 %"
shoot "$shots/scale-200-seal.png"
click 240 886  # the Settings row, at twice its place in points
wait_probe 'p.section === "settings"' 5 || fail "a click at 200 % did not reach the Settings row"
shoot "$shots/scale-200-settings.png"

click 1137 691  # "Масштаб интерфейса"
shoot "$shots/scale-200-choices.png"
click 950 790   # "100 %"
size_is 960x680 || fail "choosing 100 % did not give the window its size in points"
grep -q '"ui_scale_percent": 100' "$work/config/Lateryn/settings.json" ||
  fail "settings.json: $(cat "$work/config/Lateryn/settings.json")"
settle
shoot "$shots/scale-100-settings.png"
click 120 142  # the Seal row, now at its place in points
wait_probe 'p.section === "seal"' 5 || fail "a click at 100 % did not reach the Seal row"
