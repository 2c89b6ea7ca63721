#!/usr/bin/env bash
# The delivery screen on a virtual display against the demo service: a
# capsule sealed to a past round walks the whole round (health, registration
# with the file and an ownership proof, registry, claim, delivery, fund), the
# screen reports success, and the service's journal shows every request.
#   delivery_test.sh DESKTOP LATERYN DEMO_SERVICE [SCREENSHOT_FOLDER]
set -euo pipefail
program=$1
lateryn=$2
service=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/virtual-display.sh"
source "$here/on_screen.sh"
start_virtual_display 1400x1000

work=$(mktemp -d)
shots=${4:-$work}
service_pid=""
trap 'kill $app $service_pid 2>/dev/null || true; rm -rf "$work"; _vd_stop' EXIT
mkdir -p "$work/config"
printf 'доставка' >"$work/letter.txt"
printf 'pw' >"$work/password"
hash=$("$lateryn" seal "$work/letter.txt" --at "2023-08-23 15:59:24" --allow-past \
  --password-file "$work/password" --out "$work/letter.zorb" | sed -n 's/^capsuleHash: //p')
[ -n "$hash" ] || { echo "no capsuleHash from the seal" >&2; exit 1; }

"$service" --port 0 --log "$work/journal.json" >"$work/service.out" 2>&1 &
service_pid=$!
address=""
for i in $(seq 1 100); do
  address=$(sed -n 's/^lateryn-demo-service listening on //p' "$work/service.out")
  [ -n "$address" ] && break
  sleep 0.1
done
[ -n "$address" ] || { echo "the demo service did not start" >&2; cat "$work/service.out" >&2; exit 1; }

start_program "$work/config"
# Tall enough for the whole form without scrolling.
xdotool windowsize --sync "$window" 1200 1000 2>/dev/null || xdotool windowsize "$window" 1200 1000
settle
xdotool mousemove --window "$window" 120 304 click 1
settle

paste_at 700 276 "$address/"
paste_at 700 331 "$hash"
paste_at 700 386 "$work/letter.zorb"
paste_at 700 441 "2023-08-23T15:59:24Z"
paste_at 700 551 "anna@example.org"
for y in 697 763; do xdotool mousemove --window "$window" 302 "$y" click 1; settle; done  # claim, paid
shoot "$shots/delivery-filled.png"
xdotool mousemove --window "$window" 375 819 click 1
wait_probe 'p.delivery.running === false && p.delivery.ok === true' 60 || { shoot "$shots/delivery-failed.png"; exit 1; }
node -e 'const p = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  if (!p.delivery.text.startsWith("Полный круг доставки пройден")) { console.error(p.delivery.text); process.exit(1); }' "$probe"
shoot "$shots/delivery-done.png"

# The journal is rewritten after every request; the fund query is the last one.
for i in $(seq 1 50); do
  grep -q '"/fund"' "$work/journal.json" 2>/dev/null && break
  sleep 0.1
done
node -e '
  const fs = require("fs");
  const journal = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  const hash = process.argv[2];
  const seen = journal.map(r => r.method + " " + r.target + " " + r.status).join("\n");
  const expected = ["GET /health 200", "POST /capsules 201", "GET /registry?ready=1 200", "POST /claim 200",
                    "POST /deliver 200", "GET /fund 200"].join("\n");
  if (seen !== expected) { console.error("requests:\n" + seen); process.exit(1); }
  const body = journal[1].body;
  const problems = [];
  if (body.capsuleId !== hash) problems.push("capsuleId " + body.capsuleId);
  if (body.unlockAt !== "2023-08-23T15:59:24Z") problems.push("unlockAt " + body.unlockAt);
  if (body.senderEmail !== "anna@example.org" || !body.ownership) problems.push("no ownership proof");
  if (body.recipientEmail !== "recipient@example.com" || body.fee !== 5) problems.push("recipient or fee");
  if (body.capsuleFileName !== "letter.zorb" || body.capsuleFile === undefined) problems.push("no capsule file");
  if (JSON.stringify(journal[3].body) !== JSON.stringify({capsuleId: hash})) problems.push("claim body");
  if (problems.length) { console.error(problems.join("\n") + "\n" + JSON.stringify(body, null, 2)); process.exit(1); }
' "$work/journal.json" "$hash"
# The owner key was created for the ownership proof, readable by its owner only.
[ "$(stat -c %a "$work/config/Lateryn/owner-key.json")" = 600 ] || { echo "owner key missing or open to others" >&2; exit 1; }
