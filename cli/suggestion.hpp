#pragma once
// "Did you mean …": the known name closest to a mistyped one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lateryn::cli {

// Edits (insertions, deletions, substitutions and swaps of two neighbours)
// that turn `a` into `b`, counted over bytes.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to `typed`, if it is near enough to be a slip of the
// keyboard: one edit for a name of up to four letters (leading dashes aside),
// two for a longer one. The first of equally near candidates wins.
std::optional<std::string> closest_name(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace lateryn::cli
