/*
 * Holds a JSON value tree and converts it from and to text. parse_json runs a recursive-descent
 * Reader whose methods share one cursor and one error slot; the first fault recorded ends the
 * parse. write_json walks a tree with Writer and appends to a string reserved from an estimate.
 * String bytes move in runs: an SSE2 scan finds the next byte that needs attention and everything
 * before it is copied in one append. Unsigned integers, negative integers and floats are separate
 * kinds, so integers that fit 64 bits keep their exact value.
 */
#include "lateryn/base/json.hpp"

#include <emmintrin.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lateryn {

// ---------------------------------------------------------------- JsonValue

JsonValue JsonValue::from_unsigned(std::uint64_t value) {
  JsonValue v;
  v.value_ = value;
  return v;
}

// Zero and above go to the unsigned kind, so equal integers get equal representations whichever
// factory made them: 5 is stored as Unsigned, -5 as Negative.
JsonValue JsonValue::from_signed(std::int64_t value) {
  if (value >= 0) return from_unsigned(static_cast<std::uint64_t>(value));
  JsonValue v;
  v.value_ = NegativeInt{value};
  return v;
}

// A whole value stays a float: 1.0 does not become the unsigned 1, and append_json_float writes it
// back as 1.0.
JsonValue JsonValue::from_float(double value) {
  JsonValue v;
  v.value_ = FloatNumber{value};
  return v;
}

bool JsonValue::is_number() const {
  const Kind k = kind();
  return k == Kind::Unsigned || k == Kind::Negative || k == Kind::Float;
}

std::optional<bool> JsonValue::as_bool() const {
  if (const auto* b = std::get_if<bool>(&value_)) return *b;
  return std::nullopt;
}

// The three numeric accessors do not convert between kinds. A float 3.0 or a negative integer
// gives nullopt here, so a caller that takes any number has to try each accessor.
std::optional<std::uint64_t> JsonValue::as_unsigned() const {
  if (const auto* u = std::get_if<std::uint64_t>(&value_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::as_negative() const {
  if (const auto* n = std::get_if<NegativeInt>(&value_)) return n->value;
  return std::nullopt;
}

std::optional<double> JsonValue::as_float() const {
  if (const auto* f = std::get_if<FloatNumber>(&value_)) return f->value;
  return std::nullopt;
}

// These return a pointer into this value, or null when it holds another kind. Assigning a new
// value to this object or destroying it leaves the pointer dangling.
const std::string* JsonValue::as_string() const { return std::get_if<std::string>(&value_); }
const JsonValue::Array* JsonValue::as_array() const { return std::get_if<Array>(&value_); }
JsonValue::Array* JsonValue::as_array() { return std::get_if<Array>(&value_); }
const JsonValue::Object* JsonValue::as_object() const { return std::get_if<Object>(&value_); }
JsonValue::Object* JsonValue::as_object() { return std::get_if<Object>(&value_); }

// Null means either that this is not an object or that the key is absent. A key present with a
// JSON null gives a non-null pointer to that null value.
const JsonValue* JsonValue::find(std::string_view key) const {
  const Object* object = as_object();
  if (!object) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

// Descends one reference token per pass, and an empty pointer names this value itself. For "/a/0"
// the first pass finds member "a" and the second takes element 0 of its array. "/" holds one empty
// token and so looks up the empty key.
const JsonValue* JsonValue::at_pointer(std::string_view pointer) const {
  const JsonValue* current = this;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const std::size_t end = pointer.find('/');
    const std::string_view raw = pointer.substr(0, end);
    // The rest keeps its leading slash, which the check at the top of the loop expects: "/a/0"
    // leaves "/0".
    pointer = end == std::string_view::npos ? std::string_view{} : pointer.substr(end);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // ~0 stands for a tilde and ~1 for a slash. Both are decoded in a single pass, so "~01"
      // becomes "~1" and is not decoded again into a slash. A tilde before anything else is kept
      // as it is.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        token += raw[i];
      }
    }
    if (const Array* array = current->as_array()) {
      std::size_t index = 0;
      const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      // from_chars stops at the first non-digit, so the ptr test is what refuses "1x". Leading
      // zeros are refused too, giving each element one spelling: "0" works, "00" and "01" do not.
      if (ec != std::errc{} || ptr != token.data() + token.size() || token.empty() ||
          (token.size() > 1 && token[0] == '0') || index >= array->size())
        return nullptr;
      current = &(*array)[index];
    } else {
      // find also returns null for scalars, so a pointer that goes on below a string or number
      // ends here.
      current = current->find(token);
      if (!current) return nullptr;
    }
  }
  return current;
}

// Returns the member, inserting a null one when the key is absent, so a lookup can change the
// object. A null value first turns into an empty object, which lets nested assignments build a
// tree. On any other kind std::get throws std::bad_variant_access.
JsonValue& JsonValue::operator[](std::string_view key) {
  if (is_null()) value_ = Object{};
  Object& object = std::get<Object>(value_);
  const auto it = object.find(key);
  if (it != object.end()) return it->second;
  return object.emplace(std::string(key), JsonValue{}).first->second;
}

std::string JsonError::display() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------- UTF-8

namespace {

// Length of the valid UTF-8 sequence starting at p (p < end, *p >= 0x80), or 0.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  const std::size_t available = static_cast<std::size_t>(end - p);
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // yields 0 instead of a read past it.
  auto cont = [&](std::size_t i) { return i < available && (p[i] & 0xC0) == 0x80; };
  // Lead bytes start at C2 because C0 and C1 could only begin overlong forms. Stray continuation
  // bytes, 80 to BF, match no range and reach the final return 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte is read directly below, without cont, so its presence must be established
    // first.
    if (available < 2) return 0;
    const unsigned char c1 = p[1];
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (available < 2) return 0;
    const unsigned char c1 = p[1];
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}


// Offset of the first byte in [p, end) that is '"', '\\', a control character
// or non-ASCII; end - p when there is none. Sixteen bytes per step.
std::size_t plain_ascii_run(const unsigned char* p, const unsigned char* end) {
  const unsigned char* start = p;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare below 0x20 catches both controls and bytes >= 0x80.
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
        _mm_cmplt_epi8(chunk, space));
    const int mask = _mm_movemask_epi8(special);
    // Bit i of the mask belongs to byte i, so the lowest set bit is the earliest special byte: a
    // mask of binary 101000 gives offset 3.
    if (mask != 0) return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(mask));
    p += 16;
  }
  while (p < end && *p != '"' && *p != '\\' && *p >= 0x20 && *p < 0x80) ++p;
  return static_cast<std::size_t>(p - start);
}

// Offset of the first byte that a JSON string must escape ('"', '\\' or a
// control character); non-ASCII bytes pass.
std::size_t unescaped_run(const unsigned char* p, const unsigned char* end) {
  const unsigned char* start = p;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Saturating subtraction of 1F leaves zero for bytes 00 to 1F and for no others: 20 gives 1
    // and 80 gives 61. The signed compare used in plain_ascii_run would also stop at non-ASCII
    // bytes, which must pass here.
    const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(chunk, below_space), _mm_setzero_si128());
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(mask));
    p += 16;
  }
  while (p < end && *p != '"' && *p != '\\' && *p >= 0x20) ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

// Picks the shortest encoding by range and spreads the bits six to a continuation byte: U+20AC
// becomes E2 82 AC. The code point is not checked, so the caller must rule out surrogates and
// values above 10FFFF, as parse_escape does.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Skip ASCII sixteen bytes at a time.
    while (end - p >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // movemask collects the top bit of each byte, so nonzero means a non-ASCII byte somewhere in
      // the block. The outer loop then moves on by one byte or one sequence and tries a whole
      // block again.
      if (_mm_movemask_epi8(chunk) != 0) break;
      p += 16;
    }
    if (p >= end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // A replacement takes three bytes for one bad byte, so the result can outgrow this; the string
  // then simply reallocates.
  out.reserve(bytes.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    const std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping one byte, not the length the lead byte promised, keeps good text that follows a
      // broken sequence. E2 82 41 becomes two replacement characters and then "A".
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  return out;
}

// ---------------------------------------------------------------- reader

namespace {

// Bounds the recursion, and with it the stack, that nested input can cause. 128 nested arrays or
// objects are accepted and the 129th is refused.
constexpr int kMaxDepth = 128;

// Each parse method returns true with p_ just past what it read, or false with error_ filled in,
// and callers pass false straight up. The text is borrowed and must stay alive during the parse.
// parse_document moves error_ out, so one Reader serves one parse.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(begin_ + text.size()) {}

  Expected<JsonValue, JsonError> parse_document() {
    skip_whitespace();
    JsonValue value;
    if (!parse_value(value, 0)) return std::move(error_);
    skip_whitespace();
    // A document is exactly one value: "1 2" is refused at the 2.
    if (p_ != end_) {
      fail_here("trailing characters");
      return std::move(error_);
    }
    return value;
  }

 private:
  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  JsonError error_;

  // Records a fault at the byte offset `at`; the column counts bytes from 1.
  bool fail_at(const unsigned char* at, const char* message) {
    std::size_t line = 1;
    const unsigned char* line_start = begin_;
    for (const unsigned char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    error_ = JsonError{message, line, static_cast<std::size_t>(at - line_start) + 1};
    return false;
  }
  bool fail_here(const char* message) { return fail_at(p_, message); }
  // A fault found after consuming the last byte of the input.
  bool fail_eof(const char* message) { return fail_at(end_ > begin_ ? end_ - 1 : end_, message); }

  void skip_whitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  // Expects whitespace to be skipped already and chooses the rule from the first byte. depth is
  // the number of arrays and objects around this value. out is assigned only on success.
  bool parse_value(JsonValue& out, int depth) {
    if (p_ >= end_) return fail_eof("EOF while parsing a value");
    switch (*p_) {
      case 'n': return parse_literal("null", out, JsonValue{});
      case 't': return parse_literal("true", out, JsonValue{true});
      case 'f': return parse_literal("false", out, JsonValue{false});
      case '"': {
        std::string text;
        if (!parse_string(text)) return false;
        out = JsonValue{std::move(text)};
        return true;
      }
      case '[': return parse_array(out, depth + 1);
      case '{': return parse_object(out, depth + 1);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
        return fail_here("expected value");
    }
  }

  // Checks only the letters of the word. "nulx" fails at the x, while "nullx" passes here and is
  // refused by the caller, which expects a separator, a closing bracket or the end.
  bool parse_literal(std::string_view word, JsonValue& out, JsonValue value) {
    for (char c : word) {
      if (p_ >= end_) return fail_eof("EOF while parsing a value");
      if (*p_ != static_cast<unsigned char>(c)) return fail_here("expected ident");
      ++p_;
    }
    out = std::move(value);
    return true;
  }

  // Enforces the JSON grammar by hand, because from_chars alone would let through forms such as
  // leading zeros, and gathers the integer on the way. "12" becomes Unsigned, "-7" Negative, and
  // "1e2" Float because any fraction or exponent marks a float.
  bool parse_number(JsonValue& out) {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ >= end_) return fail_eof("EOF while parsing a value");
    if (*p_ < '0' || *p_ > '9') return fail_here("invalid number");
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && *p_ >= '0' && *p_ <= '9') return fail_here("invalid number");
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        const std::uint64_t digit = *p_ - '0';
        // Tested before multiplying, since the product would wrap unnoticed. With
        // 1844674407370955161 so far, a digit 5 just reaches UINT64_MAX and a 6 sets the flag. The
        // flag stays set and the wrapped magnitude is then not used.
        if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
        ++p_;
      }
    }
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ >= end_) return fail_eof("EOF while parsing a value");
      if (*p_ < '0' || *p_ > '9') return fail_here("invalid number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_) return fail_eof("EOF while parsing a value");
      if (*p_ < '0' || *p_ > '9') return fail_here("invalid number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (!is_float && !overflow) {
      if (!negative) {
        out = JsonValue::from_unsigned(magnitude);
        return true;
      }
      // The bound is 2^63, one more than the largest positive int64, because the smallest one has
      // that magnitude. Subtracting in unsigned arithmetic gives its bit pattern without a signed
      // overflow.
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        out = JsonValue::from_signed(static_cast<std::int64_t>(0 - magnitude));
        return true;
      }
      // -0 and integers beyond 64 bits fall through to the floating kind.
    }
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as a signed zero; overflow is refused.
      const std::string token(first, last);
      // from_chars reports both range errors alike and leaves value unchanged, so strtod tells
      // them apart: 1e999 gives infinity, 1e-999 gives zero. It needs a terminated string, hence
      // the copy.
      value = std::strtod(token.c_str(), nullptr);
      if (std::isinf(value)) return fail_at(start, "number out of range");
    } else if (ec != std::errc{} || ptr != last) {
      return fail_at(start, "invalid number");
    }
    out = JsonValue::from_float(value);
    return true;
  }

  // Reads exactly four digits in either case, most significant first: "00e9" gives 233. On a bad
  // digit p_ still points at it, so the error names its column.
  bool parse_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ >= end_) return fail_eof("EOF while parsing a string");
      const unsigned char c = *p_;
      std::uint32_t nibble;
      if (c >= '0' && c <= '9') nibble = c - '0';
      else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
      else return fail_here("invalid escape");
      out = out * 16 + nibble;
      ++p_;
    }
    return true;
  }

  bool parse_escape(std::string& out) {
    // p_ is just past the backslash.
    if (p_ >= end_) return fail_eof("EOF while parsing a string");
    const unsigned char c = *p_++;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      // Steps back onto the unknown character so that the error points at it.
      default: --p_; return fail_here("invalid escape");
    }
    std::uint32_t cp = 0;
    if (!parse_hex4(cp)) return false;
    // A low surrogate cannot come first. p_ is already past the four digits, so the fault is
    // placed on the last one.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(p_ - 1, "lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        if (p_ >= end_) return fail_eof("EOF while parsing a string");
        return fail_here("unexpected end of hex escape");
      }
      p_ += 2;
      std::uint32_t low = 0;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_at(p_ - 1, "lone leading surrogate in hex escape");
      // Each half carries ten bits above a base of 10000 hex. D83D and DE00 give 10000 + F400 +
      // 200 = 1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // Scans at most one window ahead before copying, so that a long string is
  // copied while its bytes are still in cache.
  static constexpr std::size_t kScanWindow = 32 * 1024;

  // A result below kScanWindow means the run ended at a special byte or at the end of the text. A
  // result equal to it means the whole window was plain, which parse_string uses as its sign to go
  // on scanning.
  std::size_t next_plain_run() {
    const unsigned char* window_end = end_ - p_ > static_cast<std::ptrdiff_t>(kScanWindow) ? p_ + kScanWindow : end_;
    return plain_ascii_run(p_, window_end);
  }

  // Bytes from here to the closing quotation mark (or to the end of the text
  // when there is none): the first quotation mark not escaped by an odd run
  // of backslashes.
  std::size_t raw_string_length() const {
    const unsigned char* q = p_;
    for (;;) {
      q = static_cast<const unsigned char*>(std::memchr(q, '"', static_cast<std::size_t>(end_ - q)));
      if (q == nullptr) return static_cast<std::size_t>(end_ - p_);
      std::size_t backslashes = 0;
      while (q - backslashes > p_ && q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
      // An even run of backslashes is made of complete pairs, so the quotation mark after it
      // closes the string. After one or three backslashes the mark is escaped and the search goes
      // on. The count stops at p_, keeping it inside this string.
      if (backslashes % 2 == 0) return static_cast<std::size_t>(q - p_);
      ++q;
    }
  }

  // Expects p_ on the opening quotation mark and out empty, since the slow path appends. After a
  // failure out may hold the part read so far.
  bool parse_string(std::string& out) {
    ++p_;  // opening quotation mark
    // Fast path: a short string with no escapes and no non-ASCII bytes.
    std::size_t run = next_plain_run();
    if (p_ + run < end_ && p_[run] == '"') {
      out.assign(reinterpret_cast<const char*>(p_), run);
      p_ += run + 1;
      return true;
    }
    // A long string (a hex ciphertext of tens of MB): room for its own raw
    // bytes up front, so it is never reallocated while it grows. Escapes only
    // shrink, so that is enough; it is never more than the string's share of
    // the text, however many long strings the text holds.
    if (run == kScanWindow) out.reserve(raw_string_length());
    for (;;) {
      out.append(reinterpret_cast<const char*>(p_), run);
      p_ += run;
      if (p_ >= end_) return fail_eof("EOF while parsing a string");
      const unsigned char c = *p_;
      // A plain byte can follow a run only when the window ended there. A special byte lying
      // exactly on the window's edge fails this test and is handled by the cases below.
      if (run == kScanWindow && c != '"' && c != '\\' && c >= 0x20 && c < 0x80) {
        run = next_plain_run();  // the window ended inside a plain run
        continue;
      }
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!parse_escape(out)) return false;
      } else if (c < 0x20) {
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        const std::size_t length = utf8_sequence_length(p_, end_);
        // Bad UTF-8 ends the parse, and parse_escape refuses unpaired surrogates, so strings in a
        // parsed tree are valid UTF-8.
        if (length == 0) return fail_here("invalid unicode code point");
        out.append(reinterpret_cast<const char*>(p_), length);
        p_ += length;
      }
      // May be 0, as between two adjacent escapes; the append at the top of the loop then adds
      // nothing.
      run = next_plain_run();
    }
  }

  bool parse_array(JsonValue& out, int depth) {
    // Tested before the bracket is consumed, so the error points at the bracket that goes one
    // level too deep.
    if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
    ++p_;
    JsonValue::Array items;
    skip_whitespace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      out = JsonValue{std::move(items)};
      return true;
    }
    for (;;) {
      JsonValue item;
      if (!parse_value(item, depth)) return false;
      items.push_back(std::move(item));
      skip_whitespace();
      if (p_ >= end_) return fail_eof("EOF while parsing a list");
      if (*p_ == ']') {
        ++p_;
        break;
      }
      if (*p_ != ',') return fail_here("expected `,` or `]`");
      ++p_;
      skip_whitespace();
      // Caught here to give a precise message; parse_value would report only that it expected a
      // value. If the text ends after the comma, parse_value reports that.
      if (p_ < end_ && *p_ == ']') return fail_here("trailing comma");
    }
    out = JsonValue{std::move(items)};
    return true;
  }

  bool parse_object(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
    ++p_;
    JsonValue::Object members;
    skip_whitespace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      out = JsonValue{std::move(members)};
      return true;
    }
    for (;;) {
      // Needed on each pass, because the text may end right after a comma.
      if (p_ >= end_) return fail_eof("EOF while parsing an object");
      if (*p_ != '"') return fail_here("key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      skip_whitespace();
      if (p_ >= end_) return fail_eof("EOF while parsing an object");
      if (*p_ != ':') return fail_here("expected `:`");
      ++p_;
      skip_whitespace();
      JsonValue value;
      if (!parse_value(value, depth)) return false;
      // The last of several equal keys wins: {"a":1,"a":2} yields a = 2.
      members.insert_or_assign(std::move(key), std::move(value));
      skip_whitespace();
      if (p_ >= end_) return fail_eof("EOF while parsing an object");
      if (*p_ == '}') {
        ++p_;
        break;
      }
      if (*p_ != ',') return fail_here("expected `,` or `}`");
      ++p_;
      skip_whitespace();
      if (p_ < end_ && *p_ == '}') return fail_here("trailing comma");
    }
    out = JsonValue{std::move(members)};
    return true;
  }
};

}  // namespace

// The value and the error own copies of what they need, so text may be released after the call.
Expected<JsonValue, JsonError> parse_json(std::string_view text) { return Reader(text).parse_document(); }

// ---------------------------------------------------------------- writers

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::size_t run = unescaped_run(p, end);
    // Copied as they are: non-ASCII bytes are neither escaped nor checked, so the output is valid
    // UTF-8 only if the input was.
    out.append(reinterpret_cast<const char*>(p), run);
    p += run;
    if (p >= end) break;
    const unsigned char c = *p++;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, 6);
      }
    }
  }
  out += '"';
}

// Gives the exact number of bytes append_json_string adds, without writing them, so the list of
// short escapes must match its switch. For "a", a newline and the byte 01 the count is 3 + 2
// quotation marks + 1 + 5 = 11.
std::size_t json_string_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    p += unescaped_run(p, end);
    if (p >= end) break;
    const unsigned char c = *p++;
    // The two-character escapes of append_json_string; \u00xx for the other controls.
    const bool short_escape = c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    size += short_escape ? 1 : 5;
  }
  return size;
}

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";  // JSON has no spelling for these; the reader never makes them.
    return;
  }
  // Shortest round-trip digits, then laid out as decimal notation for
  // moderate exponents and as d.ddde±x otherwise.
  char buffer[64];
  // With no precision given, to_chars picks the fewest digits that read back to the same double:
  // 1234.5 comes out as 1.2345e+03. The digits and the exponent are then taken apart and laid out
  // anew.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string_view sign;
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over: "+03" reads as 3.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  out += sign;
  const int count = static_cast<int>(digits.size());
  // Inside this range the number is written without an exponent: 1e-5 becomes 0.00001 and 1e15
  // becomes 1000000000000000.0, but 1e16 stays 1e16.
  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (exponent + 1 >= count) {
      // No digits remain after the point. 1500 has digits "15" and exponent 3, so two zeros are
      // added. The ".0" makes the reader take it as a float again and not as an integer.
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: "12345" with exponent 3 splits after four digits into
      // 1234.5.
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
  } else {
    // The exponent is written without plus or padding, as in 1e20 or 1.5e-7. Its "e" alone makes
    // the reader return a float, so no ".0" is needed.
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
}

namespace {

// A size close to the written text, so that the output is allocated once.
std::size_t estimate_size(const JsonValue& value, std::size_t depth) {
  // The 8 covers the quotation marks and a few escapes. The estimate sets capacity only, so text
  // with many escapes costs a reallocation, not correctness. Indentation is counted for compact
  // output too.
  if (const auto* text = value.as_string()) return text->size() + 8;
  if (const auto* array = value.as_array()) {
    std::size_t total = 2 + 2 * depth;
    for (const auto& item : *array) total += estimate_size(item, depth + 1) + 2 * depth + 4;
    return total;
  }
  if (const auto* object = value.as_object()) {
    std::size_t total = 2 + 2 * depth;
    for (const auto& [key, item] : *object) total += key.size() + estimate_size(item, depth + 1) + 2 * depth + 8;
    return total;
  }
  return 24;
}

// Appends to a string it does not own, which must outlive it. write and the two container methods
// call each other, passing depth + 1 down for each level.
class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  // Each case uses the accessor that matches the kind, which is why the results are dereferenced
  // without a test.
  void write(const JsonValue& value, std::size_t depth) {
    switch (value.kind()) {
      case JsonValue::Kind::Null: out_ += "null"; return;
      case JsonValue::Kind::Bool: out_ += *value.as_bool() ? "true" : "false"; return;
      case JsonValue::Kind::Unsigned: append_integer(*value.as_unsigned()); return;
      case JsonValue::Kind::Negative: append_integer(*value.as_negative()); return;
      case JsonValue::Kind::Float: append_json_float(out_, *value.as_float()); return;
      case JsonValue::Kind::String: append_json_string(out_, *value.as_string()); return;
      case JsonValue::Kind::Array: write_array(*value.as_array(), depth); return;
      case JsonValue::Kind::Object: write_object(*value.as_object(), depth); return;
    }
  }

 private:
  std::string& out_;
  bool pretty_;

  template <class Integer>
  void append_integer(Integer number) {
    // The longest 64-bit integers take 20 characters, so to_chars cannot run out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
  }

  // depth is the level of the line about to start, two spaces each. In compact mode nothing is
  // written, so callers need no test of their own.
  void newline(std::size_t depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(2 * depth, ' ');
  }

  void write_array(const JsonValue::Array& items, std::size_t depth) {
    out_ += '[';
    // Leaving early keeps an empty array as [] in pretty output; otherwise the brackets would land
    // on separate lines.
    if (items.empty()) {
      out_ += ']';
      return;
    }
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      write(item, depth + 1);
    }
    // The closing bracket returns to the level of the line that opened the array.
    newline(depth);
    out_ += ']';
  }

  void write_object(const JsonValue::Object& members, std::size_t depth) {
    out_ += '{';
    if (members.empty()) {
      out_ += '}';
      return;
    }
    bool first = true;
    // Members come out in the iteration order of the Object container.
    for (const auto& [key, item] : members) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      append_json_string(out_, key);
      out_ += pretty_ ? ": " : ":";
      write(item, depth + 1);
    }
    newline(depth);
    out_ += '}';
  }
};

std::string write_json(const JsonValue& value, bool pretty) {
  std::string out;
  out.reserve(estimate_size(value, 0));
  Writer(out, pretty).write(value, 0);
  return out;
}

}  // namespace

std::string write_compact_json(const JsonValue& value) { return write_json(value, false); }
std::string write_pretty_json(const JsonValue& value) { return write_json(value, true); }

}  // namespace lateryn
