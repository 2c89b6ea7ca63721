#pragma once
// Small text helpers shared by the screens; no GUI dependency.

#include <cstddef>
#include <string>
#include <string_view>

namespace lateryn {

// Number of Unicode scalar values in UTF-8 text (a stray byte counts as one).
std::size_t count_scalars(std::string_view text);

// Keeps the first three fifths and the last two fifths of a text longer than
// max_chars characters around one "…", so that exactly max_chars remain.
std::string shorten_middle(std::string_view text, std::size_t max_chars);

// Subtitle of the Recent navigation row: "Пока пусто", "1 капсула",
// "3 капсулы", "5 капсул".
std::string recent_counter_text(std::size_t count);

}  // namespace lateryn
