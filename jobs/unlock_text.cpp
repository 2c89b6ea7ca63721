#include "jobs/unlock_text.hpp"

#include <cstdint>
#include <cstdio>

#include "lateryn/base/json.hpp"

namespace lateryn::jobs {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes one UTF-8 character (the text is valid UTF-8 or treated bytewise).
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  int length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + static_cast<std::size_t>(length) > text.size()) length = 1;
  std::uint32_t cp = length == 1 ? c : c & (0x7F >> length);
  for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += static_cast<std::size_t>(length);
  return cp;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Controls and the invisible formatting characters that would hide in a message.
bool is_printable(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
  if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
      (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF)
    return false;
  return true;
}

// Whether the character at `i` is white space, moving `i` past it. Only a
// whole UTF-8 sequence counts: a stray byte such as 0xA0 in a file name that
// is not UTF-8 is part of the name, not a no-break space.
bool space_at(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  const std::uint32_t cp = next_code_point(text, i);
  return is_unicode_space(cp) && (cp < 0x80 || i - start > 1);
}

}  // namespace

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t next = begin;
    if (!space_at(text, next)) break;
    begin = next;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!space_at(text, probe) || probe != end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::optional<OffsetDateTime> parse_unlock_text(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS" exactly, as UTC.
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  bool plain = text.size() == kShape.size();
  for (std::size_t i = 0; plain && i < kShape.size(); ++i)
    plain = kShape[i] == 'd' ? is_digit(text[i]) : text[i] == kShape[i];
  if (plain) {
    std::string iso(text);
    iso[10] = 'T';
    iso += 'Z';
    return parse_rfc3339(iso);
  }
  return parse_rfc3339(text);
}

std::string quoted_for_message(std::string_view raw) {
  // Bytes that are no UTF-8 (from a command line, say) show as U+FFFD.
  const std::string text = lossy_utf8(raw);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (is_printable(cp)) {
      out.append(text.substr(start, i - start));
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%x}", cp);
      out += escape;
    }
  }
  out += '"';
  return out;
}

std::string unlock_iso_text(std::string_view unlock_text) {
  std::string iso = trim(unlock_text);
  if (iso.empty()) return {};
  for (char& c : iso)
    if (c == ' ') c = 'T';
  if (iso.back() != 'Z') iso += 'Z';
  return parse_rfc3339(iso) ? iso : std::string{};
}

}  // namespace lateryn::jobs
