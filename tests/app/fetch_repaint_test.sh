#!/usr/bin/env bash
# The open screen's test fetch of a round signature: once its answer has come,
# the lock row shows it without any further input — the label goes back from
# "Тест: загрузка…" to its idle text and the icon to its amber tint. The
# relays are reached through a proxy on a closed loopback port, so the answer
# is a failure, at once, and nothing leaves the machine.
#   fetch_repaint_test.sh DESKTOP_TEST_BUILD LATERYN [SCREENSHOT_FOLDER]
set -euo pipefail
program=$1
lateryn=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
source "$here/on_screen.sh"
start_virtual_display 1400x1000

work=$(mktemp -d)
shots=${3:-$work}
trap 'kill $app 2>/dev/null || true; rm -rf "$work"; _vd_stop' EXIT
mkdir -p "$work/config"
printf 'письмо' >"$work/letter.txt"
printf 'pw' >"$work/password"
"$lateryn" seal "$work/letter.txt" --at "2023-08-23 15:59:24" --allow-past \
  --password-file "$work/password" --out "$work/letter.zorb" >/dev/null

unset no_proxy NO_PROXY ALL_PROXY all_proxy
export https_proxy=http://127.0.0.1:1 HTTPS_PROXY=http://127.0.0.1:1
start_program "$work/config" "$work/letter.zorb"
wait_probe 'p.open.locks === 1 && p.open.loadError === null && p.open.fetches[0].running === false'
settle

# Amber pixels of the page (right of the navigation column, whose logo is
# gold too): the fetch control's icon and label are the only amber there.
page_left=260 page_top=50
amber() {
  shoot "$work/$1.png"
  convert "$work/$1.png" -crop "+$page_left+$page_top" +repage -fuzz 10% -fill black +opaque '#D99A3D' \
    -fill white -opaque '#D99A3D' "$work/$1-mask.png"
}
count() { convert "$work/$1-mask.png" -format '%[fx:round(mean*w*h)]' info:; }

amber idle
read -r w h x y < <(convert "$work/idle-mask.png" -trim -format '%w %h %X %Y\n' info: | tr -d '+')
[ "$w" -gt 100 ] || { echo "no fetch control on the screen (${w}x${h})" >&2; exit 1; }
# The label's text is the amber that shows clearly; its button (22 points
# wide, 6 before the label) is just left of it. The pointer rests on the
# button from here on, so that the pictures before and after differ only by
# the fetch.
xdotool mousemove --window "$window" $((page_left + x - 17)) $((page_top + y + h / 2))
settle
amber before
before=$(count before)

xdotool click 1
wait_probe 'p.open.fetches[0].error !== null && p.open.fetches[0].running === false' 30 ||
  { shoot "$shots/fetch-no-answer.png"; echo "amber box: ${w}x${h}+$x+$y" >&2; exit 1; }
settle
amber after
after=$(count after)
echo "amber pixels before the fetch: $before, after its answer: $after"
if [ "$after" -lt $((before * 95 / 100)) ]; then
  echo "the lock row still shows the running fetch after its answer" >&2
  exit 1
fi
