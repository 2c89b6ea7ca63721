// Fills the opener template the way the container writer does: a single pass
// over "{{LATERYN_…}}" placeholders with HTML-escaped and script-escaped values.

export function htmlEscape(text) {
  return text.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll(">", "&gt;").replaceAll('"', "&quot;");
}

/** Every "<" of a JSON text becomes "\u003c", so the text can neither end nor reshape its script block. */
export function scriptEscape(text) {
  return text.replaceAll("<", "\\u003c");
}

export function fillTemplate(template, values) {
  const MARKER = "{{LATERYN_";
  let out = "";
  let pos = 0;
  for (;;) {
    const at = template.indexOf(MARKER, pos);
    if (at < 0) return out + template.slice(pos);
    out += template.slice(pos, at);
    const end = template.indexOf("}}", at + MARKER.length);
    const name = end < 0 ? null : template.slice(at + MARKER.length, end);
    if (name === null || !/^[A-Z_]*$/.test(name)) {
      out += "{{";
      pos = at + 2;
      continue;
    }
    const placeholder = template.slice(at, end + 2);
    if (!Object.hasOwn(values, placeholder)) throw new Error(`template contains unknown placeholder ${placeholder}`);
    out += values[placeholder];
    pos = end + 2;
  }
}

/**
 * The opener page for a capsule text. `embeddedBeacon` is null or
 * {round, signature, randomness}; `title` null means "Time Capsule".
 */
export function fillOpenerPage(template, capsuleText, { title = null, embeddedBeacon = null } = {}) {
  const doc = JSON.parse(capsuleText);
  const beacon = doc.unlock.beacons[0];
  const config = JSON.stringify({
    openDateIso: doc.unlock.at,
    round: beacon.round,
    beaconId: beacon.id,
    embeddedBeacon: embeddedBeacon && {
      round: embeddedBeacon.round,
      signature: embeddedBeacon.signature,
      randomness: embeddedBeacon.randomness,
    },
  });
  return fillTemplate(template, {
    "{{LATERYN_TITLE}}": htmlEscape(title ?? "Time Capsule"),
    "{{LATERYN_OPEN_DATE}}": htmlEscape(doc.unlock.at),
    "{{LATERYN_ROUND}}": String(beacon.round),
    "{{LATERYN_CAPSULE_JSON}}": scriptEscape(capsuleText),
    "{{LATERYN_CONFIG_JSON}}": scriptEscape(config),
  });
}
