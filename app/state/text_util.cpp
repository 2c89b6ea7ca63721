/*
 * Counts and cuts UTF-8 text by scalar values instead of bytes. One pass lists the byte offset at
 * which each scalar starts, and both the count and the shortening work from that list. A separate
 * helper picks the noun form for a counter.
 */
#include "app/state/text_util.hpp"

#include "jobs/texts.hpp"

#include <vector>

namespace lateryn {
namespace {

// Length of the UTF-8 sequence starting with this byte; 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Byte offsets at which each scalar value starts.
std::vector<std::size_t> scalar_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
    // A sequence that would run past the end is stepped over one byte at a time.
    i += (i + len <= text.size()) ? len : 1;
  }
  return starts;
}

}  // namespace

std::size_t count_scalars(std::string_view text) { return scalar_starts(text).size(); }

std::string shorten_middle(std::string_view text, std::size_t max_chars) {
  const std::vector<std::size_t> starts = scalar_starts(text);
  const std::size_t n = starts.size();
  if (n <= max_chars) return std::string(text);
  // Returning here keeps the unsigned max_chars - 1 below from wrapping.
  if (max_chars == 0) return {};
  // One place is reserved for the ellipsis: max_chars 11 gives head 6 and tail 4.
  const std::size_t head = (max_chars - 1) * 3 / 5;
  const std::size_t tail = max_chars - 1 - head;
  std::string out(text.substr(0, starts[head]));
  out += "…";
  out += text.substr(starts[n - tail]);
  return out;
}

std::string recent_counter_text(std::size_t count) {
  if (count == 0) return std::string(texts::kRecentCountNone);
  if (count == 1) return "1 " + std::string(texts::kCapsuleOne);
  if (count <= 4) return std::to_string(count) + " " + std::string(texts::kCapsuleFew);
  return std::to_string(count) + " " + std::string(texts::kCapsuleMany);
}

}  // namespace lateryn
