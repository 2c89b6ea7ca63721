/*
 * Converts a binary age file to its text armor and back. Both directions work line by line, 48
 * bytes to 64 Base64 columns, and hold the whole result in memory. Reading consumes the text from
 * the front, one line at a time, and stops with a specific reason at the first departure from the
 * format. An empty file becomes the two marker lines alone, and reading accepts that form.
 */
#include "timelock/age_armor.hpp"

#include "base/base64.hpp"

namespace lateryn::age {
namespace {

constexpr std::size_t kColumns = 64;
constexpr std::size_t kBytesPerLine = kColumns / 4 * 3;
constexpr std::string_view kLineEnd = "\r\n";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits off the next line; its end is LF, CR LF, or the end of the text.
std::string_view next_line(std::string_view& rest) {
  // Without a line feed, find yields npos: substr then takes all that remains and `rest` becomes
  // empty.
  const std::size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::string armor(std::span<const std::uint8_t> file) {
  // Rounds up: 100 bytes need (100 + 47) / 48 = 3 lines, holding 48, 48 and 4 bytes.
  const std::size_t lines = (file.size() + kBytesPerLine - 1) / kBytesPerLine;
  std::string out;
  out.reserve(kArmorBegin.size() + kArmorEnd.size() + 2 * kLineEnd.size() +
              base64_encoded_size(file.size(), Base64Padding::Padded) + lines * kLineEnd.size());
  out.append(kArmorBegin).append(kLineEnd);
  for (std::size_t offset = 0; offset < file.size(); offset += kBytesPerLine) {
    append_base64(out, file.subspan(offset, std::min(kBytesPerLine, file.size() - offset)), Base64Padding::Padded);
    out.append(kLineEnd);
  }
  out.append(kArmorEnd).append(kLineEnd);
  return out;
}

Expected<std::vector<std::uint8_t>, std::string> dearmor(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (next_line(text) != kArmorBegin) return std::string("invalid armor begin marker");

  std::vector<std::uint8_t> file;
  file.reserve(text.size() / 4 * 3);
  bool short_line_seen = false;
  for (;;) {
    // The text ran out before an end marker. Testing this first also ensures that the loop ends,
    // since each later pass consumes some text.
    if (text.empty()) return std::string("invalid armor (missing end marker)");
    const std::string_view line = next_line(text);
    if (line == kArmorEnd) break;
    if (short_line_seen) {
      return std::string(line.starts_with("-----") ? "invalid armor (missing end marker)"
                                                   : "invalid armor (short line in middle of encoding)");
    }
    if (line.size() > kColumns || line.empty()) return std::string("invalid armor (not wrapped at 64 characters)");
    if (line.size() % 4 != 0) return std::string("invalid armor (last line is missing padding)");
    // Shortness is measured in decoded bytes, not columns: a 64-column line ending in "=" yields
    // 47 bytes and so must be the last one.
    const std::size_t before = file.size();
    if (!append_from_base64(file, line, Base64Padding::Padded)) return std::string("invalid armor (invalid Base64)");
    // Only the last line may carry fewer than 48 bytes (and so padding).
    short_line_seen = file.size() - before < kBytesPerLine;
  }
  // Trailing whitespace was trimmed at the start, so whatever is left here includes other
  // characters.
  if (!text.empty()) return std::string("invalid armor (non-whitespace characters after end marker)");
  return file;
}

}  // namespace lateryn::age
