#!/usr/bin/env bash
# Characters above U+FFFF survive typing and pasting in every text field:
# paste Cyrillic with emoji, type an emoji, then copy the field back out.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
start_virtual_display 1400x1000

config=$(mktemp -d)
XDG_CONFIG_HOME="$config" "$program" >"$config/log" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true; rm -rf "$config"; _vd_stop' EXIT
window=$(wait_for_window lateryn-desktop) || { echo "no window" >&2; exit 1; }
xdotool windowactivate --sync "$window" 2>/dev/null || true
# xdotool types an emoji by remapping a spare key for a moment; a program
# still busy with start-up (it renders the emoji glyphs on a worker and then
# rebuilds its font atlas) reads that key after the mapping is gone. Let it settle.
sleep 4

# Reads the clipboard once it differs from the given text.
clipboard_after() {
  local before=$1 now i
  for i in $(seq 1 50); do
    now=$(xclip -o -selection clipboard 2>/dev/null || true)
    [ "$now" != "$before" ] && { printf '%s' "$now"; return 0; }
    sleep 0.1
  done
  printf '%s' "$now"
}

# Puts text on the clipboard and waits until the clipboard serves it.
set_clipboard() {
  local i
  printf '%s' "$1" | xclip -selection clipboard -i
  for i in $(seq 1 50); do
    [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
}

pasted='Привет 🛡🎉 мир 👩‍💻'
failures=0
# Fields of the seal section: unlock date-time, title.
for y in 359 467; do
  xdotool mousemove --window "$window" 420 "$y" click 1
  set_clipboard "$pasted"
  xdotool key --delay 150 --clearmodifiers ctrl+a ctrl+v
  sleep 0.3
  xdotool type --delay 150 '🙂'
  set_clipboard sentinel
  xdotool key --delay 150 --clearmodifiers ctrl+a ctrl+c
  got=$(clipboard_after sentinel)
  if [ "$got" != "$pasted🙂" ]; then
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -silent -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
      "${TMPDIR:-/tmp}/lateryn-text-field-failure.png" 2>/dev/null || true
    echo "field at y=$y holds '$got', expected '$pasted🙂'" >&2
    failures=$((failures + 1))
  fi
done
exit "$failures"
