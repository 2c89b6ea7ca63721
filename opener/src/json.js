// A strict JSON reader that keeps each number's text, so the capsule rules can
// tell an unsigned integer from 2.0, -1 or 1e3 and read 64-bit values exactly
// (JSON.parse turns them all into one lossy double). Objects are
// prototype-free records; a repeated key keeps its last value.

export class JsonNumber {
  constructor(text) {
    this.text = text;
  }
  /** The value as a BigInt when it is an unsigned 64-bit integer, else null. */
  unsigned() {
    if (!/^(0|[1-9][0-9]*)$/.test(this.text)) return null;
    const value = BigInt(this.text);
    return value <= 0xffffffffffffffffn ? value : null;
  }
}

export const isObject = (v) =>
  v !== null && typeof v === "object" && !Array.isArray(v) && !(v instanceof JsonNumber);
export const has = (obj, key) => isObject(obj) && Object.prototype.hasOwnProperty.call(obj, key);
export const member = (obj, key) => (has(obj, key) ? obj[key] : undefined);

export function parseJson(text) {
  let pos = 0;
  const fail = (what) => {
    throw new SyntaxError(`${what} at position ${pos}`);
  };
  const skipSpace = () => {
    while (pos < text.length && " \t\n\r".includes(text[pos])) pos++;
  };
  const expect = (word, value) => {
    if (text.startsWith(word, pos)) {
      pos += word.length;
      return value;
    }
    return fail("unexpected token");
  };

  function parseString() {
    pos++; // opening quote
    let out = "";
    for (;;) {
      if (pos >= text.length) fail("unterminated string");
      const c = text[pos++];
      if (c === '"') return out;
      if (c < " ") fail("control character in string");
      if (c !== "\\") {
        out += c >= "\ud800" && c <= "\udfff" ? rawSurrogate(c) : c;
        continue;
      }
      const e = text[pos++];
      const simple = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };
      if (e in simple) out += simple[e];
      else if (e === "u") out += unicodeEscape();
      else fail("invalid escape");
    }
  }

  const hex4 = () => {
    if (!/^[0-9a-fA-F]{4}$/.test(text.substr(pos, 4))) fail("invalid escape");
    pos += 4;
    return parseInt(text.substr(pos - 4, 4), 16);
  };
  const isLow = (unit) => unit >= 0xdc00 && unit <= 0xdfff;
  const isHigh = (unit) => unit >= 0xd800 && unit <= 0xdbff;

  // Text handed over as a JavaScript string may hold a lone surrogate, which
  // UTF-8, and so the desktop reader, cannot carry; a pair is one character.
  function rawSurrogate(high) {
    if (!isHigh(high.charCodeAt(0)) || !isLow(text.charCodeAt(pos))) fail("invalid unicode code point");
    return high + text[pos++];
  }

  // "\uXXXX", just past the "u". A surrogate escape stands only as the first
  // half of a pair followed by the second: a lone half is no character, and
  // the desktop reader refuses it too, so both read a capsule alike.
  function unicodeEscape() {
    const unit = hex4();
    if (isLow(unit)) fail("lone leading surrogate in hex escape");
    if (!isHigh(unit)) return String.fromCharCode(unit);
    if (text[pos] !== "\\" || text[pos + 1] !== "u") fail("unexpected end of hex escape");
    pos += 2;
    const low = hex4();
    if (!isLow(low)) fail("lone leading surrogate in hex escape");
    return String.fromCharCode(unit, low);
  }

  function parseNumber() {
    const m = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(pos, pos + 400));
    if (!m) fail("invalid number");
    pos += m[0].length;
    return new JsonNumber(m[0]);
  }

  function parseValue(depth) {
    if (depth > 128) fail("nesting too deep");
    skipSpace();
    const c = text[pos];
    if (c === "{") {
      pos++;
      const obj = Object.create(null);
      skipSpace();
      if (text[pos] === "}") {
        pos++;
        return obj;
      }
      for (;;) {
        skipSpace();
        if (text[pos] !== '"') fail("expected a key");
        const key = parseString();
        skipSpace();
        if (text[pos++] !== ":") fail("expected ':'");
        obj[key] = parseValue(depth + 1);
        skipSpace();
        const sep = text[pos++];
        if (sep === "}") return obj;
        if (sep !== ",") fail("expected ',' or '}'");
      }
    }
    if (c === "[") {
      pos++;
      const arr = [];
      skipSpace();
      if (text[pos] === "]") {
        pos++;
        return arr;
      }
      for (;;) {
        arr.push(parseValue(depth + 1));
        skipSpace();
        const sep = text[pos++];
        if (sep === "]") return arr;
        if (sep !== ",") fail("expected ',' or ']'");
      }
    }
    if (c === '"') return parseString();
    if (c === "t") return expect("true", true);
    if (c === "f") return expect("false", false);
    if (c === "n") return expect("null", null);
    if (c === "-" || (c >= "0" && c <= "9")) return parseNumber();
    return fail(pos >= text.length ? "unexpected end of text" : "unexpected character");
  }

  const value = parseValue(0);
  skipSpace();
  if (pos !== text.length) fail("trailing characters");
  return value;
}
