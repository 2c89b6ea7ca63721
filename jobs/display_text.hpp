#pragma once
// Texts that reach a terminal or the window carry strings out of capsules and
// file names, which anyone can craft. A terminal obeys control sequences in
// them (cursor moves, line erasure: a failed report could be redrawn as a
// pass), and bidirectional overrides reorder what the eye reads. These are
// shown as visible escapes instead.

#include <string>
#include <string_view>

namespace lateryn::jobs {

enum class EscapeStyle {
  Text,  // \x1b for the C0 controls, DEL and bytes that are not UTF-8; \u202e for the rest
  Json,  // \u007f, \u202e inside JSON strings; the JSON writer already escaped C0
  Line,  // as Text, and a line feed too (\x0a): for a value that must stay on its own line
};

// The text with C0 controls (line feeds kept, but for the Line style:
// multi-line texts stay multi-line), DEL, C1 controls, the bidirectional controls (U+061C,
// U+200E-U+200F, U+202A-U+202E, U+2066-U+2069) and invalid UTF-8 written as
// escapes; everything else, Russian included, unchanged.
std::string safe_to_show(std::string_view text, EscapeStyle style = EscapeStyle::Text);

// The text with every character that safe_to_show escapes, line feeds
// included, replaced by `replacement`; bytes that are not UTF-8 are kept.
std::string replace_hidden_controls(std::string_view text, std::string_view replacement);

// Whether the code point is one safe_to_show escapes (line feed included).
bool is_hidden_control(char32_t code_point);

}  // namespace lateryn::jobs
