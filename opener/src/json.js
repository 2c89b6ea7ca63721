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

// Character codes the reader looks at.
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const SPACE = 0x20;
const SIMPLE_ESCAPES = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };
const isLow = (unit) => unit >= 0xdc00 && unit <= 0xdfff;
const isHigh = (unit) => unit >= 0xd800 && unit <= 0xdbff;
// Characters a string holds as they are; the pattern's engine skips a long
// run of them far faster than a loop over the characters in script.
const PLAIN_RUN = /[^"\\\u0000-\u001f\ud800-\udfff]*/y;
const isWhitespace = (unit) => unit === SPACE || unit === 0x09 || unit === 0x0a || unit === 0x0d;

// The text is read in place: a string's plain characters are taken as one
// slice of the input between escapes, so a capsule's 50 MB of hex is never
// copied character by character (and a long slice shares the input's memory).
export function parseJson(text) {
  const length = text.length;
  let pos = 0;
  const fail = (what) => {
    throw new SyntaxError(`${what} at position ${pos}`);
  };
  const skipSpace = () => {
    while (pos < length && isWhitespace(text.charCodeAt(pos))) pos++;
  };
  const expect = (word, value) => {
    if (text.startsWith(word, pos)) {
      pos += word.length;
      return value;
    }
    return fail("unexpected token");
  };

  // The end of the run of plain characters from `at`: up to a quote, a
  // backslash, a control character or a surrogate that is not the first half
  // of a pair. Text handed over as a JavaScript string may hold a lone
  // surrogate, which UTF-8, and so the desktop reader, cannot carry.
  function plainRun(at) {
    for (;;) {
      PLAIN_RUN.lastIndex = at;
      PLAIN_RUN.test(text);
      at = PLAIN_RUN.lastIndex;
      if (at < length && isHigh(text.charCodeAt(at)) && isLow(text.charCodeAt(at + 1))) at += 2;
      else return at;
    }
  }

  function parseString() {
    pos++; // opening quote
    let out = "";
    for (;;) {
      const end = plainRun(pos);
      if (end > pos) {
        // Most strings have no escape at all: the slice is the value.
        out = out === "" ? text.slice(pos, end) : out + text.slice(pos, end);
        pos = end;
      }
      if (pos >= length) fail("unterminated string");
      const unit = text.charCodeAt(pos++);
      if (unit === QUOTE) return out;
      if (unit < SPACE) fail("control character in string");
      if (unit !== BACKSLASH) fail("invalid unicode code point"); // a lone surrogate
      const e = text[pos++];
      if (e !== undefined && Object.prototype.hasOwnProperty.call(SIMPLE_ESCAPES, e)) out += SIMPLE_ESCAPES[e];
      else if (e === "u") out += unicodeEscape();
      else fail("invalid escape");
    }
  }

  const hex4 = () => {
    if (!/^[0-9a-fA-F]{4}$/.test(text.substr(pos, 4))) fail("invalid escape");
    pos += 4;
    return parseInt(text.substr(pos - 4, 4), 16);
  };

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
