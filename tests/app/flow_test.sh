#!/usr/bin/env bash
# A new user's road from the seal to the delivery demonstration at the
# initial window size (960×680): the seal's result and its hand-off come
# into view by themselves, the capsuleHash goes to the clipboard from its
# copy button, the hand-off opens the delivery form at its top, and every
# section keeps its own scroll position when the user goes back and forth.
#   flow_test.sh LATERYN_DESKTOP [SCREENSHOT_FOLDER]
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
source "$here/on_screen.sh"
start_virtual_display 1400x1000

work=$(mktemp -d)
shots=${2:-$work}
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true; rm -rf "$work"; _vd_stop' EXIT
mkdir -p "$work/config" "$work/files"
printf 'Письмо себе, 2036.\n' >"$work/files/letter.txt"
# The file dialog keeps its settings in memory (no session bus here).
export GSETTINGS_BACKEND=memory
start_program "$work/config"

# Points inside the window at 960×680 with the seal page scrolled to its
# bottom: the seal button before the seal, the hand-off row after it.
SEAL_BUTTON=(365 591)
HANDOFF_BUTTON=(368 605)
COPY_BUTTON=(562 605)

fail() {
  shoot "$shots/flow-failure.png"
  echo "$*" >&2
  [ -s "$probe" ] && cat "$probe" >&2
  exit 1
}
resize() {
  xdotool windowsize --sync "$window" "$1" "$2" 2>/dev/null || xdotool windowsize "$window" "$1" "$2"
  for i in $(seq 1 30); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$WIDTH" = "$1" ] && [ "$HEIGHT" = "$2" ] && break
    sleep 0.1
  done
  settle
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; settle; }
# Reads one value from the probe (a JavaScript expression over `p`).
probe_value() {
  node -e 'const p = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log(new Function("p", "return (" + process.argv[2] + ");")(p));' "$probe" "$1"
}

# 1. The form, filled in a window tall enough to show all of it (as in seal_test.sh).
xdotool windowmove --sync "$window" 0 0 2>/dev/null || xdotool windowmove "$window" 0 0
resize 1000 990
click 620 220  # the drop zone opens the native open dialog; "/" … its location entry
choose_in_open_dialog "$work/files/letter.txt" || fail "the open dialog did not appear"
settle
for attempt in 1 2 3; do
  click 287 798
  wait_probe 'p.seal.allowPast' 3 2>/dev/null && break
done
wait_probe 'p.seal.allowPast' 1 || fail "the allow-past box did not take the click"
click 420 359
with_ctrl a
xdotool type --delay 30 '2024-01-01 00:00:00'
settle
click 420 704
xdotool type --delay 30 'correct horse'
settle
click 790 704
xdotool type --delay 30 'correct horse'
settle

# 2. At the initial size, scrolled to the button at the bottom of the page, seal.
resize 960 680
xdotool mousemove --window "$window" 600 400
for i in 1 2 3 4 5; do xdotool click 5 click 5 click 5 click 5; done
settle
wait_probe 'p.pages.seal.maxY > 0 && p.pages.seal.y === p.pages.seal.maxY' 5 || fail "the seal page did not scroll"
shoot "$shots/flow-1-before-seal.png"
click "${SEAL_BUTTON[@]}"
wait_probe 'p.seal.status === "succeeded" || p.seal.status === "failed"' 120 || fail "the seal did not answer"
wait_probe 'p.seal.status === "succeeded"' 1 || fail "the seal failed"
settle

# 3. The result and the hand-off in view: scrolled to them, at most the
# page's bottom margin (4 + 10 points) above its new bottom; the test switch
# is off again.
wait_probe 'p.pages.seal.y >= p.pages.seal.maxY - 14' 5 || fail "the seal result was not brought into view"
wait_probe '!p.seal.allowPast' 1 || fail "the allow-past box stayed ticked"
shoot "$shots/flow-2-seal-result.png"
hash=$(probe_value 'p.seal.text.split("\n").find(l => l.startsWith("capsuleHash: ")).slice(13)')
[[ "$hash" == sha256:* ]] || fail "no capsuleHash in the result"

# 4. The copy button puts the hash on the clipboard.
set_clipboard "nothing yet"
click "${COPY_BUTTON[@]}"
copied=$(clipboard_after "nothing yet")
[ "$copied" = "$hash" ] || fail "the clipboard holds '$copied', not the capsuleHash $hash"
seal_y=$(probe_value 'p.pages.seal.y')

# 5. The hand-off opens the delivery form at its top, the hash filled in.
click "${HANDOFF_BUTTON[@]}"
wait_probe "p.section === 'delivery' && p.delivery.capsuleHash === '$hash'" 5 || fail "the hand-off did not fill the form"
wait_probe 'p.pages.delivery.y === 0' 5 || fail "the delivery form did not start at its top"
shoot "$shots/flow-3-handoff.png"

# 6. Each section where it was left: the delivery form scrolled a little,
# the seal page back at its result, the delivery form where it was.
xdotool mousemove --window "$window" 600 400 click 5 click 5
settle
wait_probe 'p.pages.delivery.y > 0' 5 || fail "the delivery form did not scroll"
delivery_y=$(probe_value 'p.pages.delivery.y')
click 120 142
wait_probe "p.section === 'seal' && p.pages.seal.y === $seal_y" 5 || fail "the seal page did not keep its place"
shoot "$shots/flow-4-back-to-seal.png"
click 120 304
wait_probe "p.section === 'delivery' && p.pages.delivery.y === $delivery_y" 5 || fail "the delivery form did not keep its place"
echo "sealed $hash; seal page at $seal_y, delivery form at $delivery_y"
