#!/usr/bin/env bash
# The open and verify screens on a virtual display: a capsule sealed to round
# 1000 and named on the command line opens with the pasted quicknet signature
# and the typed password, and the file lands beside the capsule; the verify
# screen finds the capsule VALID and a copy with a changed ciphertext INVALID
# by its payload hash. What the screens show is read from the program's test
# status file.
#   open_verify_test.sh DESKTOP LATERYN [SCREENSHOT_FOLDER]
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
mkdir -p "$work/source" "$work/capsules" "$work/config"
printf 'Письмо из 2023 года 🕰\n' >"$work/source/letter.txt"
printf 'correct horse battery' >"$work/password"
"$lateryn" seal "$work/source/letter.txt" --at "2023-08-23 15:59:24" --allow-past \
  --password-file "$work/password" --out "$work/capsules/letter.zorb" >/dev/null

# A bare capsule.json with one hex digit of the ciphertext changed.
unzip -p "$work/capsules/letter.zorb" capsule.json >"$work/capsules/genuine.json"
node -e '
  const fs = require("fs");
  const d = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  const c = d.payload.ciphertext;
  d.payload.ciphertext = (c[0] === "0" ? "1" : "0") + c.slice(1);
  fs.writeFileSync(process.argv[2], JSON.stringify(d, null, 2));' \
  "$work/capsules/genuine.json" "$work/capsules/tampered.json"
# A creator block whose key and R are the neutral point: it would "verify" any
# document, so it must fail, and the screen names the key.
node -e '
  const fs = require("fs");
  const d = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  d.creator = { type: "ed25519", publicKey: "01" + "0".repeat(62), signature: "01" + "0".repeat(126),
                signedFields: ["v", "kind", "alg", "salt", "payload", "unlock", "metaEnc"] };
  fs.writeFileSync(process.argv[2], JSON.stringify(d, null, 2));' \
  "$work/capsules/genuine.json" "$work/capsules/small-order.json"

start_program "$work/config" "$work/capsules/letter.zorb"
wait_probe 'p.open.locks === 1 && p.open.loadError === null'

# Open screen at 960×680: the proof field of the one lock card, the password
# field, the open button.
# Round 1000 as a relay serves it, from the tests' quicknet data.
beacon=$(node -e '
  const b = require(process.argv[1]).beacons.find((b) => b.round === 1000);
  process.stdout.write(JSON.stringify({ round: b.round, signature: b.signature, randomness: b.randomness }));' \
  "$here/../data/quicknet.json")
paste_at 600 485 "$beacon"
# A wrong password first: refused by the envelope, nothing written, the form kept.
xdotool mousemove --window "$window" 400 582 click 1
xdotool type --delay 60 'wrong horse'
settle
xdotool mousemove --window "$window" 357 635 click 1
wait_probe 'p.open.status === "failed" && p.open.text.startsWith("ОТКАЗ: envelope: ")' 60
[ ! -e "$work/capsules/letter.txt" ] || { echo "a failed open wrote a file" >&2; exit 1; }
shoot "$shots/open-refused.png"

# The answer scrolled into view; back to the top for the same coordinates.
xdotool mousemove --window "$window" 600 300 click 4 click 4 click 4 click 4 click 4
settle
xdotool mousemove --window "$window" 400 582 click 1
with_ctrl a
xdotool type --delay 60 'correct horse battery'
settle
xdotool mousemove --window "$window" 357 635 click 1
wait_probe 'p.open.status === "succeeded"' 60 || { shoot "$shots/open-failed.png"; exit 1; }
cmp "$work/source/letter.txt" "$work/capsules/letter.txt" || { echo "opened file differs" >&2; exit 1; }
node -e 'const p = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  if (!p.open.text.startsWith("Открыто: ")) { console.error(p.open.text); process.exit(1); }' "$probe"
shoot "$shots/open-done.png"

# Verify screen: path field, then the "Проверить" button below it.
xdotool mousemove --window "$window" 120 196 click 1
paste_at 650 173 "$work/capsules/letter.zorb"
xdotool mousemove --window "$window" 352 211 click 1
wait_probe 'p.verify.verdict === "VALID" && p.verify.errors.length === 0 && p.verify.creatorKey === null'
shoot "$shots/verify-valid.png"

paste_at 650 173 "$work/capsules/tampered.json"
xdotool mousemove --window "$window" 352 211 click 1
wait_probe 'p.verify.verdict === "INVALID" && p.verify.errors.some(e => e.startsWith("payloadHash"))'
shoot "$shots/verify-invalid.png"

paste_at 650 173 "$work/capsules/small-order.json"
xdotool mousemove --window "$window" 352 211 click 1
wait_probe 'p.verify.verdict === "INVALID" && p.verify.creatorKey === "ed25519:01" + "0".repeat(62) &&
  p.verify.errors.some(e => e.startsWith("creatorSignature"))'
shoot "$shots/verify-small-order-key.png"
