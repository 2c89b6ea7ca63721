/*
 * Counts the edits between a typed word and each candidate, and keeps the nearest one within a
 * limit set by the word's length.
 */
#include "cli/suggestion.hpp"

#include <algorithm>

namespace lateryn::cli {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the table: two back for a swap, one back, and this one.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      // A swap costs one edit on top of the row two back: "oepn" to "open" is 1, where
      // substitutions alone give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // Rotates the rows without copying; the stale values left in `current` are overwritten by the
    // next pass.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::optional<std::string> closest_name(std::string_view typed, const std::vector<std::string>& candidates) {
  const std::size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
  const std::size_t allowed = letters <= 4 ? 1 : 2;
  std::optional<std::string> best;
  // One past the limit, so the strict comparison below rejects farther names and keeps the first
  // of a tie.
  std::size_t best_distance = allowed + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = edit_distance(typed, candidate);
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  }
  return best;
}

}  // namespace lateryn::cli
