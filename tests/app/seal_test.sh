#!/usr/bin/env bash
# Seals a small file through the window by input events alone: the file is
# chosen in the native open dialog, the unlock moment typed (a past round,
# with the test switch), the password typed twice, the button pressed. The
# capsule must appear beside the file, be remembered in recent.json, and pass
# `lateryn verify`.
#   seal_test.sh LATERYN_DESKTOP LATERYN
set -euo pipefail
program=$1
lateryn=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
source "$here/on_screen.sh"
start_virtual_display 1400x1000

work=$(mktemp -d)
mkdir -p "$work/config" "$work/files"
printf 'Письмо себе, 2036.\n' >"$work/files/letter.txt"
# GSETTINGS_BACKEND: the file dialog keeps its settings in memory (no session bus here).
GSETTINGS_BACKEND=memory XDG_CONFIG_HOME="$work/config" "$program" >"$work/log" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true; rm -rf "$work"; _vd_stop' EXIT
window=$(wait_for_window lateryn-desktop) || { echo "no window" >&2; cat "$work/log" >&2; exit 1; }

fail() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -silent -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
    "${TMPDIR:-/tmp}/lateryn-seal-failure.png" 2>/dev/null || true
  echo "$*" >&2
  cat "$work/log" >&2
  exit 1
}

# Tall enough that the whole seal form shows without scrolling.
xdotool windowmove --sync "$window" 0 0 2>/dev/null || xdotool windowmove "$window" 0 0
xdotool windowsize --sync "$window" 1000 990 2>/dev/null || xdotool windowsize "$window" 1000 990
for i in $(seq 1 30); do
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "$HEIGHT" = 990 ] && break
  sleep 0.1
done
xdotool windowactivate --sync "$window" 2>/dev/null || true
settle

# Points inside the page (window coordinates at 1000×990).
drop_zone=(620 220)
date_field=(420 359)
past_box=(287 798)
password=(420 704)
confirmation=(790 704)
seal_button=(360 885)

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; settle; }

# 1. The file, through the native open dialog: "/" opens its location entry.
click "${drop_zone[@]}"
choose_in_open_dialog "$work/files/letter.txt" || fail "the open dialog did not appear"
sleep 0.3

# 2. The unlock moment: a round long past, allowed by the test switch. The
# box is ticked first and seen ticked (its pixels change) before going on.
box() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -silent -window root -crop "16x16+$((X + past_box[0] - 8))+$((Y + past_box[1] - 8))" +repage png:- 2>/dev/null | md5sum
}
unticked=$(box)
for attempt in 1 2 3; do
  click "${past_box[@]}"
  for i in $(seq 1 20); do
    [ "$(box)" != "$unticked" ] && break 2
    sleep 0.1
  done
done
[ "$(box)" != "$unticked" ] || fail "the allow-past box did not take the click"
click "${date_field[@]}"
with_ctrl a
xdotool type --delay 30 '2024-01-01 00:00:00'
settle

# 3. The password twice.
click "${password[@]}"
xdotool type --delay 30 'correct horse'
settle
click "${confirmation[@]}"
xdotool type --delay 30 'correct horse'
settle

# 4. Seal, then wait for the capsule beside the file.
click "${seal_button[@]}"
capsule=""
for i in $(seq 1 1200); do  # Argon2id takes a while in a sanitized build
  if grep -q '"Запечатана"' "$work/config/Lateryn/recent.json" 2>/dev/null; then
    capsule=$(ls "$work/files"/lateryn-*.zorb 2>/dev/null | head -n1)
    [ -n "$capsule" ] && break
  fi
  sleep 0.1
done
[ -n "$capsule" ] || fail "no capsule was written: $(ls "$work/files")"
grep -q "\"path\": \"$capsule\"" "$work/config/Lateryn/recent.json" || fail "recent.json: $(cat "$work/config/Lateryn/recent.json")"
grep -q '"unlock_at": "2024-01-01 00:00:00"' "$work/config/Lateryn/recent.json" || fail "unlock_at not remembered"

if [ -n "${LATERYN_SEAL_SHOT:-}" ]; then  # the window after the seal, for a look
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -silent -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$LATERYN_SEAL_SHOT" 2>/dev/null || true
fi
report=$("$lateryn" verify "$capsule") || fail "verify failed: $report"
echo "$report"
