#!/usr/bin/env bash
# The installed desktop program (which carries no test probe) on a virtual
# display under wine: it opens its borderless window on the seal screen,
# checked on a screenshot, and its close button ends it with status 0.
# Called by windows-installer.sh with the installed program's path; wine's
# folder is the one that test exported in WINEPREFIX.
#   tests/scripts/windows-desktop-check.sh INSTALLED/lateryn-desktop.exe
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")/../app" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
start_virtual_display 1400x1000

work=$(mktemp -d)
shots=${LATERYN_SCREENSHOTS:-$work}
mkdir -p "$shots"
APPDATA=$(winepath -w "$work" 2>/dev/null) wine "$program" >"$work/log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true; rm -rf "$work"; _vd_stop' EXIT

window=$(wait_for_window lateryn-desktop 90) || { echo "no window" >&2; cat "$work/log" >&2; exit 1; }
source "$here/on_screen.sh"
source "$here/wine_screen_checks.sh"
# Without a probe, the seal screen is known by its selected navigation row,
# then given time to settle.
shot="$work/first-frames.png"
for _ in $(seq 1 120); do
  shoot "$shot"
  [ "$(pixel 200 120)" = 'srgb(42,35,15)' ] && break
  sleep 0.5
done
settle
check_seal_screen "$shots/wine-installed-seal-screen.png"
close_program
echo "the installed program draws its seal screen under wine"
