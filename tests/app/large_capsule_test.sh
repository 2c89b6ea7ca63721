#!/usr/bin/env bash
# A file far above the inline ceiling through the window: the seal shows its
# progress bar and percent, a cancel pressed midway leaves no file, the seal
# pressed again writes the capsule; the open screen opens it with the round
# 1000 signature, showing its own bar, and the file comes back identical; the
# verify screen checks payload.bin in the background and finds it VALID.
# What the screens show is read from the program's test status file.
#   large_capsule_test.sh DESKTOP [SCREENSHOT_FOLDER]
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
source "$here/on_screen.sh"
start_virtual_display 1400x1200

work=$(mktemp -d)
shots=${2:-$work}
app=""
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true; rm -rf "$work"; _vd_stop' EXIT
mkdir -p "$work/config" "$work/files"
# Large enough that a seal and an open each last long enough for their bars
# to show while other tests load the machine (both run at about 2 GB/s),
# not so large that the test takes long: a pattern that is not all zeros,
# so that a misplaced piece would show.
node -e '
  const fs = require("fs");
  const piece = Buffer.alloc(1 << 20);
  const fd = fs.openSync(process.argv[1], "w");
  for (let i = 0; i < Number(process.argv[2]); i++) {
    piece.fill(i % 251);
    piece.writeUInt32BE(i, 0);
    fs.writeSync(fd, piece);
  }
  fs.closeSync(fd);' "$work/files/film.bin" 1024
# Holes only, and large, so that the seal to be cancelled is still running
# when the cancel arrives, however slow the machine.
truncate -s 4G "$work/files/archive.bin"
export GSETTINGS_BACKEND=memory  # the file dialog keeps its settings in memory (no session bus here)

fail() {
  shoot "$shots/large-failure.png"
  echo "$*" >&2
  [ -s "$probe" ] && cat "$probe" >&2
  exit 1
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; settle; }
# For a button that starts or stops a job: while one runs, the spinner keeps
# the picture moving, so there is nothing to settle.
press() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
resize() {
  xdotool windowsize --sync "$window" "$1" "$2" 2>/dev/null || xdotool windowsize "$window" "$1" "$2"
  for i in $(seq 1 30); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$WIDTH" = "$1" ] && [ "$HEIGHT" = "$2" ] && break
    sleep 0.1
  done
  settle
}
# Only the input and whatever the test expects may be in the folder.
# Whether the screenshot shows the bar's gold fill at a window point.
gold_at() {
  [ "$(convert "$1" -crop "1x1+$2+$3" -format '%[hex:p{0,0}]' info:- 2>/dev/null)" = D4A94E ]
}
# The picture lags the probe by a frame: shoots again while the bar is still
# up, until the picture shows its gold at the window point.
shoot_bar() {
  local file=$1 x=$2 y=$3 shown=$4 i
  for i in $(seq 1 20); do
    shoot "$file"
    gold_at "$file" "$x" "$y" && return 0
    wait_probe "$shown" 1 2>/dev/null || break
    sleep 0.2
  done
  fail "the screenshot shows no progress bar"
}
files_are() {
  local expected=$1 actual
  actual=$(cd "$work/files" && ls -A | tr '\n' ' ')
  [ "$actual" = "$expected" ] || fail "the folder holds '$actual', not '$expected'"
}

# 1. The seal form, filled in a window tall enough to show all of it and the
# status below it (coordinates as in seal_test.sh).
SEAL_BUTTON=(360 885)
CANCEL_BUTTON=(505 925)
start_program "$work/config"
xdotool windowmove --sync "$window" 0 0 2>/dev/null || xdotool windowmove "$window" 0 0
resize 1000 1150
click 620 220
choose_in_open_dialog "$work/files/archive.bin" || fail "the open dialog did not appear"
settle
for attempt in 1 2 3; do
  click 287 798
  wait_probe 'p.seal.allowPast' 3 2>/dev/null && break
done
wait_probe 'p.seal.allowPast' 1 || fail "the allow-past box did not take the click"
click 420 359
with_ctrl a
xdotool type --delay 30 '2023-08-23 15:59:24'  # round 1000 of quicknet
settle
click 420 704
xdotool type --delay 30 'correct horse'
settle
click 790 704
xdotool type --delay 30 'correct horse'
settle

# 2. Seal the large one, and cancel once the bar shows: the form hears the
# cancel and no file is left beside the inputs.
press "${SEAL_BUTTON[@]}"
wait_probe 'p.seal.progress !== null' 60 || fail "no progress bar during the seal"
shoot "$shots/large-seal-cancel-before.png"
press "${CANCEL_BUTTON[@]}"
wait_probe 'p.seal.status !== "running"' 120 || fail "the cancelled seal did not answer"
wait_probe 'p.seal.text === "Операция отменена"' 1 || fail "the seal did not answer that it was cancelled"
files_are "archive.bin film.bin "

# 3. The other file into the form, which kept everything else after the
# cancel; the bar moves, and the screenshot is taken while the job still runs.
click 620 220
choose_in_open_dialog "$work/files/film.bin" || fail "the open dialog did not appear"
settle
wait_probe "p.seal.inputPath === '$work/files/film.bin'" 5 || fail "the second file was not taken"
press "${SEAL_BUTTON[@]}"
# Some way in, so that the bar has a filled part to find in the picture.
wait_probe 'p.seal.progress >= 3' 60 || fail "no progress bar during the seal"
# The bar's left end, below the running line with its cancel button.
shoot_bar "$shots/large-seal-progress.png" 285 962 'p.seal.progress !== null'
wait_probe 'p.seal.status !== "running"' 300 || fail "the seal did not answer"
wait_probe 'p.seal.status === "succeeded"' 1 || fail "the seal failed"
shoot "$shots/large-seal-done.png"
capsule=$(ls "$work/files"/lateryn-*.zorb)
unzip -l "$capsule" | grep ' payload.bin$' >/dev/null || fail "the container has no payload.bin"
kill "$app"
wait "$app" 2>/dev/null || true

# 4. The open screen (960×680, coordinates as in open_verify_test.sh) with
# the capsule named on the command line and the relay's round 1000.
mkdir -p "$work/config2"
start_program "$work/config2" "$capsule"
wait_probe 'p.open.locks === 1 && p.open.loadError === null' || fail "the capsule did not load"
beacon=$(node -e '
  const b = require(process.argv[1]).beacons.find((b) => b.round === 1000);
  process.stdout.write(JSON.stringify({ round: b.round, signature: b.signature, randomness: b.randomness }));' \
  "$here/../data/quicknet.json")
paste_at 600 485 "$beacon"
xdotool mousemove --window "$window" 400 582 click 1
xdotool type --delay 60 'correct horse'
settle
press 357 635
wait_probe 'p.open.progress >= 3' 60 || fail "no progress bar during the open"
# The page scrolled to keep the bar in view as it came; its left end:
shoot_bar "$shots/large-open-progress.png" 285 613 'p.open.progress !== null'
wait_probe 'p.open.status !== "running"' 300 || fail "the open did not answer"
wait_probe 'p.open.status === "succeeded"' 1 || fail "the open failed"
opened="$work/files/film (restored).bin"
cmp "$work/files/film.bin" "$opened" || fail "the opened file differs"

# 5. The verify screen reads payload.bin on a worker (too quickly here to
# catch its bar) and finds the capsule VALID by its payload hash.
xdotool mousemove --window "$window" 600 300 click 4 click 4 click 4 click 4 click 4
settle
click 120 196
paste_at 650 173 "$capsule"
press 352 211
wait_probe '!p.verify.running && p.verify.verdict === "VALID" && p.verify.errors.length === 0' 120 ||
  fail "the capsule did not verify"
shoot "$shots/large-verify-done.png"
echo "sealed, opened and verified $(stat -c %s "$work/files/film.bin") bytes through $(basename "$capsule")"
