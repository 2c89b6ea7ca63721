#!/usr/bin/env bash
# Runs a command on a virtual display of its own, for browser engines that
# draw into a window (WebKitGTK's MiniBrowser), and ends the display after it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
start_virtual_display
status=0
"$@" || status=$?
exit "$status"
