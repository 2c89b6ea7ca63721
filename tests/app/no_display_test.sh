#!/usr/bin/env bash
# Without any display the program says why on standard error and exits with 1.
set -uo pipefail
program=$1
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$program" 2>&1 >/dev/null)
status=$?
if [ "$status" -ne 1 ]; then echo "exit status $status, expected 1" >&2; exit 1; fi
case "$output" in
  "Error: "?*) ;;
  *) echo "unexpected message: $output" >&2; exit 1 ;;
esac
