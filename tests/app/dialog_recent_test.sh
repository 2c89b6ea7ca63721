#!/usr/bin/env bash
# A file chosen in the native open dialog lands in the desktop's list of
# recently used files (recently-used.xbel) only while the program's own
# "remember recent capsules" switch is on. With it off the list is left as it
# was: nothing added, and the entries of other programs kept.
#   dialog_recent_test.sh DESKTOP_TEST_BUILD
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
source "$here/on_screen.sh"
start_virtual_display 1400x1000

work=$(mktemp -d)
app=""
trap 'kill $app 2>/dev/null || true; rm -rf "$work"; _vd_stop' EXIT
mkdir -p "$work/files"
printf 'Письмо себе.\n' >"$work/files/letter.txt"
# GSETTINGS_BACKEND: the file dialog keeps its settings in memory (no session bus here).
export GSETTINGS_BACKEND=memory

# Another program's entry, dated now so that GTK's age limit keeps it.
other_program_list() {
  local now
  now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  cat <<XBEL
<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///srv/other-program/notes.txt" added="$now" modified="$now" visited="$now">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="text/plain"/>
        <bookmark:applications>
          <bookmark:application name="other" exec="&apos;other %u&apos;" modified="$now" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
XBEL
}

# Chooses letter.txt through the dialog of the seal screen's drop zone, then
# keeps the program's loop (and with it GTK's) turning for a while.
choose_letter() {
  xdotool windowmove --sync "$window" 0 0 2>/dev/null || xdotool windowmove "$window" 0 0
  xdotool windowsize --sync "$window" 1000 990 2>/dev/null || xdotool windowsize "$window" 1000 990
  settle
  xdotool mousemove --window "$window" 620 220 click 1
  local i
  choose_in_open_dialog "$work/files/letter.txt"
  wait_probe "p.seal.inputPath === \"$work/files/letter.txt\"" 20
  # GTK records the file a moment later, from the program's loop.
  for i in $(seq 1 20); do
    xdotool mousemove --window "$window" $((300 + i * 10)) 600
    sleep 0.1
  done
}

for remember in false true; do
  config="$work/config-$remember"
  data="$work/data-$remember"
  mkdir -p "$config/Lateryn" "$data"
  printf '{\n  "remember_recent": %s\n}' "$remember" >"$config/Lateryn/settings.json"
  other_program_list >"$data/recently-used.xbel"
  export XDG_DATA_HOME="$data"
  start_program "$config"
  choose_letter
  kill "$app"
  wait "$app" 2>/dev/null || true
  list="$data/recently-used.xbel"
  grep -q 'other-program/notes.txt' "$list" || { echo "remember_recent=$remember: another program's entry is gone" >&2; cat "$list" >&2; exit 1; }
  if [ "$remember" = true ]; then
    grep -q 'letter.txt' "$list" || { echo "with remember_recent on the chosen file was not recorded" >&2; cat "$list" >&2; exit 1; }
  else
    if grep -q 'letter.txt' "$list"; then
      echo "with remember_recent off the chosen file was recorded" >&2
      cat "$list" >&2
      exit 1
    fi
  fi
done
echo "recently-used.xbel follows remember_recent"
