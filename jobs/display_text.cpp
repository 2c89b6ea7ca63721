/*
 * Walks a text one UTF-8 sequence at a time, copying each sequence byte for byte or putting
 * something visible in its place. Both public functions share one decoder and one test for hidden
 * characters, and part ways on line feeds and on bytes that do not decode.
 */
#include "jobs/display_text.hpp"

#include <cstdint>
#include <cstdio>

namespace lateryn::jobs {
namespace {

// The code point of the UTF-8 sequence at `p` and its length, or 0 for a
// byte that does not start a well-formed sequence.
std::size_t decode_utf8(const unsigned char* p, const unsigned char* end, char32_t& code_point) {
  // Read before any bounds check, so callers must pass p < end, as both loops below do.
  const unsigned char lead = *p;
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop: a sequence cut off by the end of the text would otherwise be read past
  // it.
  if (static_cast<std::size_t>(end - p) < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end: C1 81 yields 0x41, below the
  // two-byte minimum 0x80, so it does not pass as "A".
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

void append_escape(std::string& out, const char* format, unsigned value) {
  char escape[16];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

bool is_hidden_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string safe_to_show(std::string_view text, EscapeStyle style) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t c = 0;
    const std::size_t length = decode_utf8(p, end, c);
    if (length == 0) {
      // Not UTF-8: a lone 0x9b would be a C1 control to some terminals.
      if (style == EscapeStyle::Json) out += "\\ufffd";
      else append_escape(out, "\\x%02x", *p);
      // Skips one byte only, so what follows is decoded afresh: E2 41 gives \xe2, then "A".
      ++p;
      continue;
    }
    if ((c == '\n' && style != EscapeStyle::Line) || !is_hidden_control(c)) {
      out.append(reinterpret_cast<const char*>(p), length);
    } else if (style == EscapeStyle::Json || c > 0x7F) {
      append_escape(out, "\\u%04x", static_cast<unsigned>(c));
    } else {
      append_escape(out, "\\x%02x", static_cast<unsigned>(c));
    }
    p += length;
  }
  return out;
}

std::string replace_hidden_controls(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t c = 0;
    std::size_t length = decode_utf8(p, end, c);
    if (length != 0 && is_hidden_control(c)) {
      out += replacement;
    } else {
      // A length of 0 would leave p in place and the loop would never end.
      if (length == 0) length = 1;
      out.append(reinterpret_cast<const char*>(p), length);
    }
    p += length;
  }
  return out;
}

}  // namespace lateryn::jobs
