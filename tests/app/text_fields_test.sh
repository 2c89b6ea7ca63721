#!/usr/bin/env bash
# Characters above U+FFFF survive typing and pasting in every text field:
# paste Cyrillic with emoji, type an emoji, then copy the field back out.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
source "$here/on_screen.sh"
start_virtual_display 1400x1000

config=$(mktemp -d)
trap 'kill $app 2>/dev/null || true; rm -rf "$config"; _vd_stop' EXIT
start_program "$config"
map_keysyms '🙂'
# The program renders the emoji glyphs on a worker at start and then rebuilds
# its font atlas; typing is fine before that, but the screenshot of a failure
# is clearer after it.
sleep 2

pasted='Привет 🛡🎉 мир 👩‍💻'
failures=0
# Fields of the seal section: unlock date-time, title.
for y in 359 467; do
  xdotool mousemove --window "$window" 420 "$y" click 1
  sleep 0.2
  paste_at 420 "$y" "$pasted"
  sleep 0.3
  xdotool type --delay 150 '🙂'
  # Copying is only how the field is read back: try it again when a busy
  # machine lost the shortcut.
  got=sentinel
  for attempt in 1 2 3; do
    set_clipboard sentinel
    with_ctrl a c
    got=$(clipboard_after sentinel)
    [ "$got" != sentinel ] && break
  done
  if [ "$got" != "$pasted🙂" ]; then
    shoot "${TMPDIR:-/tmp}/lateryn-text-field-failure.png"
    echo "field at y=$y holds '$got', expected '$pasted🙂'" >&2
    failures=$((failures + 1))
  fi
done
exit "$failures"
