// The strict Beacon Proof reader: `{"round": u64, "signature": string, ...}`
// or `[round, signature]`. It reports faults with the same words and the same
// line and column as the reference reader that other drand tools build on
// (serde_json deriving Deserialize for the record), so that a user sees the
// same message whichever program reads a broken proof. Positions count bytes;
// the column is that of the last byte read when the fault was found (0 before
// the first byte of a line).

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/json.hpp"

namespace lateryn {

namespace {

// Travels from the method that finds a problem up to read(). Without a position, line and column
// mean nothing until fix_position fills them in from how far the reader has got by then; once
// positioned, a fault is not moved again.
struct Fault {
  std::string message;
  bool positioned = false;
  std::size_t line = 0;
  std::size_t column = 0;
};

using MaybeFault = std::optional<Fault>;

// A number as the reader classifies it before a field asks for a type.
struct Number {
  // Tells which of the three values below is meaningful. Unsigned covers 0 to 2^64-1 and Negative
  // covers -2^63 to -1; the rest is Float, so -0 and 18446744073709551616 both end up there.
  enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
};

void append_hex_digits(std::string& out, std::uint32_t value) {
  // Eight digits hold any 32-bit value in base 16, so the conversion cannot run out of room and
  // its error code is ignored. The digits are lower case without padding: 0x7F gives 7f.
  char digits[8];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
  (void)ec;
  out.append(digits, end);
}

// Escapes a text the way the reference reader quotes it in "invalid type"
// messages (Rust's debug form of a string). Printable non-ASCII characters are
// kept; the common invisible ones are escaped.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\u{";
            append_hex_digits(out, c);
            out += '}';
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence (the text was validated by the reader).
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + length > text.size()) length = text.size() - i;
    std::uint32_t cp = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const bool invisible = (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || (cp >= 0x300 && cp <= 0x36F) ||
                           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
                           (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
    if (invisible) {
      out += "\\u{";
      append_hex_digits(out, cp);
      out += '}';
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
  return out;
}

// The shortest round-trip digits, written in fixed notation for decimal
// exponents -5..15 ("5.0", "0.00001", "1e+16", "1.5e-7" otherwise).
std::string format_float(double value) {
  // The comparison is true for -0.0 as well, so only signbit can tell the two apart. The input -0
  // arrives here as a negative zero and has to be quoted with its sign.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  // With no precision given, to_chars writes the fewest digits that read back as the same double,
  // which fits the buffer easily. 1200 becomes 1.2e+03, and the code below takes that apart into
  // digits and exponent.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  // atoi accepts the plus sign that to_chars puts before an exponent; from_chars would reject it.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char ch : mantissa) {
    if (ch != '.') digits += ch;
  }
  const int count = static_cast<int>(digits.size());
  // Three cases, by where the decimal point falls. Digits 12 with exponent 3 need two more zeros
  // and give 1200.0; digits 15 with exponent 0 are split after the first and give 1.5; digits 15
  // with exponent -4 get three zeros in front and give 0.00015.
  if (exponent >= -5 && exponent <= 15) {
    if (count - 1 <= exponent) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
      out += ".0";
    } else if (exponent >= 0) {
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exponent >= 0 ? "e+" : "e-";
  out += std::to_string(exponent >= 0 ? exponent : -exponent);
  return out;
}

std::string describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Kind::Negative: return "integer `" + std::to_string(number.negative_value) + "`";
    case Number::Kind::Float: break;
  }
  return "floating point `" + format_float(number.float_value) + "`";
}

Fault unpositioned(std::string message) { return Fault{std::move(message)}; }
Fault invalid_type(const std::string& found, std::string_view expected) {
  return unpositioned("invalid type: " + found + ", expected " + std::string(expected));
}

constexpr std::string_view kExpectedRecord = "struct RoundSignature";
constexpr std::string_view kExpectedRound = "u64";
constexpr std::string_view kExpectedSignature = "a string";

bool is_utf8(std::string_view text) { return is_valid_utf8(text); }

// A single-pass reader: every method works on the shared position i_ and returns nothing on
// success or a fault that ends the reading. It only views the text, which must outlive it, and
// read() does not rewind, so each text needs its own reader.
class ProofReader {
 public:
  explicit ProofReader(std::string_view text) : s_(text) {}

  Expected<RoundSignature, JsonError> read() {
    RoundSignature record;
    MaybeFault fault = read_record(record);
    // The end is looked at only after a good record, so the earliest fault is the one reported.
    // Anything but whitespace after the record is refused.
    if (!fault) fault = end();
    if (fault) return JsonError{std::move(fault->message), fault->line, fault->column};
    return record;
  }

 private:
  std::string_view s_;
  // The number of bytes consumed so far, which is also the index of the next byte. It must stay at
  // or below s_.size(): decode_hex_escape subtracts it from the size without a sign.
  std::size_t i_ = 0;

  // ------------------------------------------------------------ positions

  bool at_end() const { return i_ >= s_.size(); }
  // The cast keeps bytes from 0x80 up positive. Where char is signed, a byte 0xFF would otherwise
  // read as -1 and be taken for the end of the input.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(s_[i_]); }
  bool peek_is_digit() const { return !at_end() && s_[i_] >= '0' && s_[i_] <= '9'; }

  Fault at_index(std::size_t index, std::string message) const {
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return Fault{std::move(message), true, line, index - line_start};
  }
  // At the last byte consumed.
  Fault error(std::string message) const { return at_index(i_, std::move(message)); }
  // At the byte just looked at (the last byte of the input at its end).
  Fault peek_error(std::string message) const {
    // The byte looked at has not been consumed, so it is counted in by adding one. At the end of
    // the input there is no such byte, and the minimum keeps the index on the size.
    return at_index(std::min(s_.size(), i_ + 1), std::move(message));
  }
  Fault fix_position(Fault fault) const {
    if (fault.positioned) return fault;
    return error(std::move(fault.message));
  }

  // Skips whitespace and returns the next byte without consuming it, or -1.
  int skip_whitespace() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    return peek();
  }

  // ------------------------------------------------------------ record

  MaybeFault read_record(RoundSignature& record) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing a value");
    MaybeFault fault;
    if (c == '[') {
      ++i_;
      fault = visit_array(record);
      // The closing bracket is looked for even after a fault, which moves the
      // position that an element-count fault is reported at.
      MaybeFault closing = end_array();
      // The closing bracket's own fault counts only if the elements had none. Its effect on i_
      // stays either way.
      if (!fault) fault = std::move(closing);
    } else if (c == '{') {
      ++i_;
      fault = visit_object(record);
      MaybeFault closing = end_object();
      if (!fault) fault = std::move(closing);
    } else {
      fault = peek_invalid_type(kExpectedRecord);
    }
    // Faults about the record as a whole get their position here, after the closer was read. "[1]"
    // reports invalid length 1 at column 3, and {"round":1} reports the missing signature at
    // column 11, the closing brace.
    if (fault) return fix_position(std::move(*fault));
    return std::nullopt;
  }

  MaybeFault end() {
    if (skip_whitespace() >= 0) return peek_error("trailing characters");
    return std::nullopt;
  }

  static Fault invalid_length(std::size_t n) {
    return unpositioned("invalid length " + std::to_string(n) + ", expected struct RoundSignature with 2 elements");
  }

  // The order is fixed, round first and signature second. A third element is not noticed here but
  // by end_array: [1,"a",2] gives "trailing characters" at column 8.
  MaybeFault visit_array(RoundSignature& record) {
    bool more = false;
    if (auto fault = has_next_element(true, more)) return fault;
    if (!more) return invalid_length(0);
    if (auto fault = read_round(record.round)) return fault;
    if (auto fault = has_next_element(false, more)) return fault;
    if (!more) return invalid_length(1);
    return read_signature(record.signature);
  }

  // On success with more set, i_ stands on the first byte of the next element. A closing bracket
  // is left unread, because end_array expects to consume it. After a fault, more must not be used.
  MaybeFault has_next_element(bool first, bool& more) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing a list");
    if (c == ']') {
      more = false;
      return std::nullopt;
    }
    if (first) {
      more = true;
      return std::nullopt;
    }
    if (c != ',') return peek_error("expected `,` or `]`");
    ++i_;
    const int next = skip_whitespace();
    // Looking past the comma lets "[1,]" be reported as a trailing comma at column 4 instead of as
    // a bad value.
    if (next == ']') return peek_error("trailing comma");
    if (next < 0) return peek_error("EOF while parsing a value");
    more = true;
    return std::nullopt;
  }

  MaybeFault end_array() {
    const int c = skip_whitespace();
    if (c == ']') {
      ++i_;
      return std::nullopt;
    }
    if (c == ',') {
      ++i_;
      if (skip_whitespace() == ']') return peek_error("trailing comma");
      return peek_error("trailing characters");
    }
    if (c < 0) return peek_error("EOF while parsing a list");
    return peek_error("trailing characters");
  }

  MaybeFault visit_object(RoundSignature& record) {
    // Held apart from the record so that it is written only when both fields are present. An empty
    // optional also tells a field not yet seen from a legal 0 or an empty string.
    std::optional<std::uint64_t> round;
    std::optional<std::string> signature;
    for (bool first = true;; first = false) {
      bool more = false;
      if (auto fault = has_next_key(first, more)) return fault;
      if (!more) break;
      // has_next_key returned with i_ on this mark, and parse_string must start just after it.
      ++i_;  // opening quotation mark of the key
      std::string key;
      if (auto fault = parse_string(key)) return fault;
      if (key == "round") {
        // A repeat is refused before its colon and value are read. In {"round":1,"round":2} the
        // position is therefore column 18, the end of the second key.
        if (round) return unpositioned("duplicate field `round`");
        std::uint64_t value = 0;
        if (auto fault = expect_colon()) return fault;
        if (auto fault = read_round(value)) return fault;
        round = value;
      } else if (key == "signature") {
        if (signature) return unpositioned("duplicate field `signature`");
        std::string value;
        if (auto fault = expect_colon()) return fault;
        if (auto fault = read_signature(value)) return fault;
        signature = std::move(value);
      } else {
        // Members the record does not know are skipped, but must still be valid JSON.
        if (auto fault = expect_colon()) return fault;
        if (auto fault = skip_value()) return fault;
      }
    }
    if (!round) return unpositioned("missing field `round`");
    if (!signature) return unpositioned("missing field `signature`");
    record.round = *round;
    record.signature = std::move(*signature);
    return std::nullopt;
  }

  // Works like has_next_element, but also insists that a member starts with a quotation mark. The
  // closing brace stays unread for end_object.
  MaybeFault has_next_key(bool first, bool& more) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing an object");
    more = true;
    if (c == '}') {
      more = false;
      return std::nullopt;
    }
    if (first) {
      if (c != '"') return peek_error("key must be a string");
      return std::nullopt;
    }
    if (c != ',') return peek_error("expected `,` or `}`");
    ++i_;
    const int next = skip_whitespace();
    if (next == '"') return std::nullopt;
    if (next == '}') return peek_error("trailing comma");
    if (next < 0) return peek_error("EOF while parsing a value");
    return peek_error("key must be a string");
  }

  MaybeFault expect_colon() {
    const int c = skip_whitespace();
    if (c == ':') {
      ++i_;
      return std::nullopt;
    }
    if (c < 0) return peek_error("EOF while parsing an object");
    return peek_error("expected `:`");
  }

  MaybeFault end_object() {
    const int c = skip_whitespace();
    if (c == '}') {
      ++i_;
      return std::nullopt;
    }
    if (c == ',') return peek_error("trailing comma");
    if (c < 0) return peek_error("EOF while parsing an object");
    return peek_error("trailing characters");
  }

  // ------------------------------------------------------------ fields

  MaybeFault read_round(std::uint64_t& out) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing a value");
    // The number is parsed in full before its kind is judged, so that the message can quote it. -5
    // is an invalid value, while 1.0 is an invalid type even though it is whole: only the Unsigned
    // kind is accepted.
    Number number;
    if (c == '-') {
      // parse_integer starts at the first digit and learns of the sign only through its argument.
      ++i_;
      if (auto fault = parse_integer(false, number)) return fault;
    } else if (c >= '0' && c <= '9') {
      if (auto fault = parse_integer(true, number)) return fault;
    } else {
      return fix_position(peek_invalid_type(kExpectedRound));
    }
    switch (number.kind) {
      case Number::Kind::Unsigned: out = number.unsigned_value; return std::nullopt;
      case Number::Kind::Negative:
        return error("invalid value: " + describe(number) + ", expected " + std::string(kExpectedRound));
      case Number::Kind::Float: break;
    }
    // Only the text of invalid_type is used; error() adds the position, the last byte of the
    // number.
    return error(invalid_type(describe(number), kExpectedRound).message);
  }

  MaybeFault read_signature(std::string& out) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing a value");
    if (c != '"') return fix_position(peek_invalid_type(kExpectedSignature));
    ++i_;
    // The text is decoded as a JSON string and nothing more: its length and characters are not
    // judged here, and an empty string passes.
    return parse_string(out);
  }

  // The fault for a value of the wrong kind, naming what was found.
  Fault peek_invalid_type(std::string_view expected) {
    Fault fault;
    // Scalars are read to their end before the type fault is made. A malformed one is thus
    // reported for its syntax, as "nul" is for its early end, and a well-formed one is located at
    // its last byte: a bare null gives column 4.
    switch (peek()) {
      case 'n':
        ++i_;
        if (auto f = parse_ident("ull")) return *f;
        fault = invalid_type("null", expected);
        break;
      case 't':
        ++i_;
        if (auto f = parse_ident("rue")) return *f;
        fault = invalid_type("boolean `true`", expected);
        break;
      case 'f':
        ++i_;
        if (auto f = parse_ident("alse")) return *f;
        fault = invalid_type("boolean `false`", expected);
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        const bool positive = peek() != '-';
        if (!positive) ++i_;
        Number number;
        if (auto f = parse_integer(positive, number)) return *f;
        fault = invalid_type(describe(number), expected);
        break;
      }
      case '"': {
        ++i_;
        std::string text;
        if (auto f = parse_string(text)) return *f;
        fault = invalid_type("string " + quote_text(text), expected);
        break;
      }
      // Arrays and objects are not entered, so the position is that of the byte before the
      // bracket. In [[1],"a"] the fault for the round is at column 1.
      case '[': fault = invalid_type("sequence", expected); break;
      case '{': fault = invalid_type("map", expected); break;
      default: return peek_error("expected value");
    }
    return fix_position(std::move(fault));
  }

  MaybeFault parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return error("EOF while parsing a value");
      // Each byte is consumed before it is compared, which puts the fault on the first wrong one:
      // "nulx" fails at column 4.
      const char got = s_[i_++];
      if (got != expected) return error("expected ident");
    }
    return std::nullopt;
  }

  // ------------------------------------------------------------ numbers

  static bool would_overflow_u64(std::uint64_t value, std::uint64_t digit) {
    constexpr std::uint64_t kMax = UINT64_MAX;
    // True when value * 10 + digit would pass 18446744073709551615. With value 1844674407370955161
    // a digit of 5 still fits and 6 does not; testing before multiplying avoids the wrap itself.
    return value >= kMax / 10 && (value > kMax / 10 || digit > kMax % 10);
  }

  // After an optional minus sign; classifies the number the way the reference
  // reader does (integers beyond 64 bits and -0 become floating values).
  MaybeFault parse_integer(bool positive, Number& out) {
    if (at_end()) return error("EOF while parsing a value");
    const char first = s_[i_++];
    if (first == '0') {
      // JSON allows no leading zeros, so "01" is refused at its second digit, while "0", "0.5" and
      // "0e1" go on to parse_number.
      if (peek_is_digit()) return peek_error("invalid number");
      return parse_number(positive, 0, out);
    }
    if (first < '1' || first > '9') return error("invalid number");
    std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
    while (peek_is_digit()) {
      const std::uint64_t digit = static_cast<std::uint64_t>(s_[i_] - '0');
      // The digit that does not fit is left unread, so parse_long_integer counts it as the first
      // dropped one.
      if (would_overflow_u64(significand, digit)) return parse_long_integer(positive, significand, out);
      ++i_;
      significand = significand * 10 + digit;
    }
    return parse_number(positive, significand, out);
  }

  MaybeFault parse_number(bool positive, std::uint64_t significand, Number& out) {
    // The value is written through the reference while the argument is evaluated; as_float then
    // only marks the kind and passes on the fault, if there is one.
    if (peek() == '.') return as_float(parse_decimal(positive, significand, 0, out.float_value), out);
    if (peek() == 'e' || peek() == 'E') return as_float(parse_exponent(positive, significand, 0, out.float_value), out);
    if (positive) {
      out.kind = Number::Kind::Unsigned;
      out.unsigned_value = significand;
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
      // An integer cannot hold the sign of -0, and values below -2^63 do not fit the signed field,
      // so both become doubles.
      out.kind = Number::Kind::Float;
      out.float_value = -static_cast<double>(significand);
    } else {
      out.kind = Number::Kind::Negative;
      // The unsigned subtraction wraps to the two's complement pattern of the negative value. This
      // also works for 2^63, whose negation is the lowest 64-bit integer though 2^63 itself has no
      // signed form.
      out.negative_value = static_cast<std::int64_t>(0 - significand);
    }
    return std::nullopt;
  }

  static MaybeFault as_float(MaybeFault fault, Number& out) {
    out.kind = Number::Kind::Float;
    return fault;
  }

  MaybeFault parse_long_integer(bool positive, std::uint64_t significand, Number& out) {
    out.kind = Number::Kind::Float;
    // Counts the digits that no longer fit the significand. 18446744073709551616 keeps
    // 1844674407370955161 with exponent 1; the last 6 is dropped, not rounded in.
    int exponent = 0;
    while (peek_is_digit()) {
      ++i_;
      ++exponent;
    }
    if (peek() == '.') return parse_decimal(positive, significand, exponent, out.float_value);
    if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, significand, exponent, out.float_value);
    return float_from_parts(positive, significand, exponent, out.float_value);
  }

  MaybeFault parse_decimal(bool positive, std::uint64_t significand, int exponent_before, double& out) {
    ++i_;  // the decimal point
    int exponent_after = 0;
    while (peek_is_digit()) {
      const std::uint64_t digit = static_cast<std::uint64_t>(s_[i_] - '0');
      if (would_overflow_u64(significand, digit)) {
        // Further digits cannot change the value that this reader computes.
        while (peek_is_digit()) ++i_;
        // The digits just skipped are left out of the exponent because they never entered the
        // significand.
        const int exponent = exponent_before + exponent_after;
        if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, significand, exponent, out);
        return float_from_parts(positive, significand, exponent, out);
      }
      ++i_;
      significand = significand * 10 + digit;
      // Each fraction digit taken in lowers the exponent by one, so 2.50 becomes 250 with exponent
      // -2.
      --exponent_after;
    }
    // No digit followed the point. "1." at the end of the input and "1.x" get different messages.
    if (exponent_after == 0) {
      if (!at_end()) return peek_error("invalid number");
      return peek_error("EOF while parsing a value");
    }
    const int exponent = exponent_before + exponent_after;
    if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, significand, exponent, out);
    return float_from_parts(positive, significand, exponent, out);
  }

  MaybeFault parse_exponent(bool positive, std::uint64_t significand, int starting, double& out) {
    ++i_;  // e or E
    bool positive_exponent = true;
    if (peek() == '+') {
      ++i_;
    } else if (peek() == '-') {
      ++i_;
      positive_exponent = false;
    }
    if (at_end()) return error("EOF while parsing a value");
    const char first = s_[i_++];
    if (first < '0' || first > '9') return error("invalid number");
    std::int32_t exponent = first - '0';
    while (peek_is_digit()) {
      ++i_;
      const std::int32_t digit = s_[i_ - 1] - '0';
      // Tests for overflow before multiplying, since signed overflow is undefined. 2147483647 is
      // still accepted. Beyond that, a nonzero number with a positive exponent is out of range,
      // while a zero significand or a negative exponent gives zero, with the remaining digits
      // consumed.
      if (exponent >= INT32_MAX / 10 && (exponent > INT32_MAX / 10 || digit > INT32_MAX % 10)) {
        if (significand != 0 && positive_exponent) return error("number out of range");
        while (peek_is_digit()) ++i_;
        out = positive ? 0.0 : -0.0;
        return std::nullopt;
      }
      exponent = exponent * 10 + digit;
    }
    // Added in 64 bits, where two 32-bit values cannot overflow, and then clamped. For 1.5e3 the
    // significand is 15 and starting is -1, so the total is 2 and the value 1500.
    const std::int64_t total =
        positive_exponent ? std::int64_t{starting} + exponent : std::int64_t{starting} - exponent;
    const auto saturated = static_cast<std::int32_t>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
    return float_from_parts(positive, significand, saturated, out);
  }

  static double power_of_ten(int k) {
    // 10^k correctly rounded, 0 <= k <= 308.
    const std::string literal = "1e" + std::to_string(k);
    return std::strtod(literal.c_str(), nullptr);
  }

  // significand × 10^exponent by one multiplication or division (and steps of
  // 10^308 for exponents beyond the table), exactly as the reference reader
  // computes it, so that the value quoted in a message is the same.
  MaybeFault float_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
    // The conversion may round, since a double holds 53 bits and the significand up to 64.
    // Negative exponents divide instead of multiplying by a fraction: 15 with exponent -1 is 15 /
    // 10 = 1.5.
    double f = static_cast<double>(significand);
    for (;;) {
      const std::int64_t magnitude = exponent < 0 ? -std::int64_t{exponent} : std::int64_t{exponent};
      if (magnitude <= 308 && exponent != INT32_MIN) {
        const double pow = power_of_ten(static_cast<int>(magnitude));
        if (exponent >= 0) {
          f *= pow;
          if (std::isinf(f)) return error("number out of range");
        } else {
          f /= pow;
        }
        break;
      }
      // Zero stays zero under any exponent, so 0e400 is accepted where 1e400 is out of range. The
      // test also ends the loop early for hugely negative exponents, once the divisions have
      // brought f down to zero.
      if (f == 0) break;
      if (exponent >= 0) return error("number out of range");
      // 5e-320 takes two divisions: by 1e308, leaving exponent -12, and then by 1e12 on the next
      // pass.
      f /= 1e308;
      exponent += 308;
    }
    out = positive ? f : -f;
    return std::nullopt;
  }

  // ------------------------------------------------------------ strings

  static bool is_string_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

  // After the opening quotation mark.
  MaybeFault parse_string(std::string& out) {
    for (;;) {
      // Ordinary bytes are copied in runs; the loop stops only at a quotation mark, a backslash, a
      // control character or the end.
      const std::size_t start = i_;
      while (!at_end() && !is_string_special(static_cast<unsigned char>(s_[i_]))) ++i_;
      out.append(s_.substr(start, i_ - start));
      if (at_end()) return error("EOF while parsing a string");
      const char c = s_[i_++];
      if (c == '"') break;
      if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
      if (auto fault = parse_escape(out)) return fault;
    }
    // The whole text is checked once, after the closing mark, so bad UTF-8 is located at that mark
    // and not at the bad byte. quote_text relies on this check when it decodes sequences.
    if (!is_utf8(out)) return error("invalid unicode code point");
    return std::nullopt;
  }

  MaybeFault parse_escape(std::string& out) {
    if (at_end()) return error("EOF while parsing a string");
    const char c = s_[i_++];
    switch (c) {
      case '"': out += '"'; return std::nullopt;
      case '\\': out += '\\'; return std::nullopt;
      case '/': out += '/'; return std::nullopt;
      case 'b': out += '\b'; return std::nullopt;
      case 'f': out += '\f'; return std::nullopt;
      case 'n': out += '\n'; return std::nullopt;
      case 'r': out += '\r'; return std::nullopt;
      case 't': out += '\t'; return std::nullopt;
      case 'u': return parse_unicode_escape(out);
      default: return error("invalid escape");
    }
  }

  MaybeFault decode_hex_escape(std::uint32_t& out) {
    // With fewer than four bytes left, the position moves to the end of the input first, so that
    // the fault is reported there.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return error("EOF while parsing a string");
    }
    out = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + static_cast<std::size_t>(k)];
      std::uint32_t nibble = 0;
      if (c >= '0' && c <= '9') nibble = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') nibble = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') nibble = static_cast<std::uint32_t>(c - 'A' + 10);
      else valid = false;
      out = out * 16 + nibble;
    }
    // All four bytes are consumed even when one is not a hex digit, which places the fault on the
    // fourth.
    i_ += 4;
    if (!valid) return error("invalid escape");
    return std::nullopt;
  }

  MaybeFault parse_unicode_escape(std::string& out) {
    std::uint32_t cp = 0;
    if (auto fault = decode_hex_escape(cp)) return fault;
    // A low surrogate cannot come first. Together with the checks below, this keeps surrogate
    // halves from reaching append_utf8.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (at_end()) return error("EOF while parsing a string");
        if (s_[i_++] != expected) return error("unexpected end of hex escape");
      }
      std::uint32_t low = 0;
      if (auto fault = decode_hex_escape(low)) return fault;
      if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
      // Each half supplies 10 bits above 0x10000. D83D and DE00 give 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return std::nullopt;
  }

  // ------------------------------------------------------------ skipping

  // After the opening quotation mark; checks escapes and control characters only.
  MaybeFault skip_string() {
    for (;;) {
      while (!at_end() && !is_string_special(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (at_end()) return error("EOF while parsing a string");
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return std::nullopt;
      }
      // Unlike in parse_string, the control character is not consumed, so the position is that of
      // the byte before it.
      if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
      ++i_;
      if (at_end()) return error("EOF while parsing a string");
      const char escape = s_[i_++];
      if (escape == 'u') {
        // Only the form of the escape matters because the text is thrown away; surrogates are not
        // paired here as they are in parse_string.
        std::uint32_t ignored = 0;
        if (auto fault = decode_hex_escape(ignored)) return fault;
      } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
        return error("invalid escape");
      }
    }
  }

  // Starts after any minus sign and checks the grammar without computing a value. An unknown
  // member may therefore hold 1e999, which read_round would refuse as out of range.
  MaybeFault skip_integer() {
    if (at_end()) return error("invalid number");
    const char first = s_[i_++];
    if (first == '0') {
      if (peek_is_digit()) return peek_error("invalid number");
    } else if (first >= '1' && first <= '9') {
      while (peek_is_digit()) ++i_;
    } else {
      return error("invalid number");
    }
    if (peek() == '.') {
      ++i_;
      if (!peek_is_digit()) return peek_error("invalid number");
      while (peek_is_digit()) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (at_end()) return error("invalid number");
      const char digit = s_[i_++];
      if (digit < '0' || digit > '9') return error("invalid number");
      while (peek_is_digit()) ++i_;
    }
    return std::nullopt;
  }

  // Skips one value of any depth without recursion.
  MaybeFault skip_value() {
    // Takes the place of the call stack, so nesting depth costs heap memory, one byte per level,
    // and cannot exhaust the stack.
    std::vector<char> open;  // enclosing brackets and braces
    for (;;) {
      const int c = skip_whitespace();
      if (c < 0) return peek_error("EOF while parsing a value");
      bool opened = false;
      switch (c) {
        case 'n': ++i_; if (auto f = parse_ident("ull")) return f; break;
        case 't': ++i_; if (auto f = parse_ident("rue")) return f; break;
        case 'f': ++i_; if (auto f = parse_ident("alse")) return f; break;
        case '-': ++i_; if (auto f = skip_integer()) return f; break;
        case '"': ++i_; if (auto f = skip_string()) return f; break;
        case '[':
        case '{':
          open.push_back(static_cast<char>(c));
          ++i_;
          opened = true;
          break;
        default:
          if (c >= '0' && c <= '9') {
            if (auto f = skip_integer()) return f;
            break;
          }
          return peek_error("expected value");
      }
      // A scalar outside any container is the whole value. Past this line the stack holds at least
      // one entry, which open.back() below depends on.
      if (!opened && open.empty()) return std::nullopt;

      // After a value (or an opening bracket): close containers, or go on to the next element.
      bool accept_comma = !opened;
      // Runs once for each container that ends here. In [1,{}] the brace opens and closes at once,
      // accept_comma turns true, and the next turn closes the outer bracket and returns.
      for (;;) {
        const char frame = open.back();
        const int next = skip_whitespace();
        if (next == ',' && accept_comma) {
          ++i_;
          break;
        }
        if ((next == ']' && frame == '[') || (next == '}' && frame == '{')) {
          ++i_;
          open.pop_back();
          if (open.empty()) return std::nullopt;
          accept_comma = true;
          continue;
        }
        if (next < 0) return peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        if (accept_comma) return peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        // Reached only straight after an opening bracket, when the next byte begins the first
        // element or key.
        break;
      }
      // In an object a key and colon come before the value, so they are consumed here and the
      // outer loop goes on with the value. A comma before the closer is refused too: {"a":1,}
      // fails here for want of a key, and [1,] at the top of the loop for want of a value.
      if (open.back() == '{') {
        const int quote = skip_whitespace();
        if (quote < 0) return peek_error("EOF while parsing an object");
        if (quote != '"') return peek_error("key must be a string");
        ++i_;
        if (auto f = skip_string()) return f;
        const int colon = skip_whitespace();
        if (colon < 0) return peek_error("EOF while parsing an object");
        if (colon != ':') return peek_error("expected `:`");
        ++i_;
      }
    }
  }
};

}  // namespace

// The reader's view of json_text lasts only for this call; the signature and the message handed
// back are strings of their own.
Expected<RoundSignature, JsonError> parse_round_signature(std::string_view json_text) {
  return ProofReader(json_text).read();
}

}  // namespace lateryn
