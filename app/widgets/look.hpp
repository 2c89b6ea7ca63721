#pragma once
// The window's look: palette, text sizes, and the shared page chrome
// (headings, cards, buttons) that every page draws with.

#include <imgui.h>

#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/fonts.hpp"

namespace lateryn {

namespace colour {
constexpr ImU32 rgb(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
  return IM_COL32(r, g, b, a);
}
inline constexpr ImU32 kWindow = rgb(0x0B, 0x0C, 0x10);
inline constexpr ImU32 kPanel = rgb(0x0E, 0x0F, 0x13);
inline constexpr ImU32 kTextEntry = rgb(0x08, 0x09, 0x0C);
inline constexpr ImU32 kCard = rgb(0x17, 0x18, 0x1E);
inline constexpr ImU32 kWidget = rgb(0x1C, 0x1D, 0x24);
inline constexpr ImU32 kWidgetHovered = rgb(0x1E, 0x1F, 0x27);
inline constexpr ImU32 kBorder = rgb(0x2A, 0x2C, 0x34);
inline constexpr ImU32 kText = rgb(0xE8, 0xE9, 0xEC);
inline constexpr ImU32 kTextSecondary = rgb(0x9A, 0x9C, 0xA6);
inline constexpr ImU32 kAccent = rgb(0xD4, 0xA9, 0x4E);
inline constexpr ImU32 kAccentLight = rgb(0xF0, 0xCD, 0x7E);
inline constexpr ImU32 kWarning = rgb(0xD9, 0x9A, 0x3D);
inline constexpr ImU32 kError = rgb(0xE0, 0x5A, 0x5A);
inline constexpr ImU32 kSuccess = rgb(0x4C, 0xC2, 0x8A);
inline constexpr ImU32 kNavSelected = rgb(0x2A, 0x23, 0x0F);
inline constexpr ImU32 kBadge = rgb(0x0F, 0x1F, 0x16);
inline constexpr ImU32 kBadgeBorder = rgb(0x4C, 0xC2, 0x8A, 128);
inline constexpr ImU32 kOpenWidget = rgb(0x3C, 0x3C, 0x3C);
inline constexpr ImU32 kOpenWidgetText = rgb(0xD2, 0xD2, 0xD2);
}  // namespace colour

ImVec4 to_vec4(ImU32 colour);

// Installs the palette, widget states, spacing and radii.
void apply_look(ImGuiStyle& style);

// Text in a given size and colour; wrapped at the right edge of the region.
void text_sized(const Fonts& fonts, float size, ImU32 colour, std::string_view text, bool bold = false);
// Same, without wrapping (for rows laid out side by side).
void label_sized(const Fonts& fonts, float size, ImU32 colour, std::string_view text, bool bold = false);

// Text in the current font and colour, wrapped at the right edge of the region.
void paragraph(std::string_view text);

void page_heading(const Fonts& fonts, std::string_view text);
void card_heading(const Fonts& fonts, std::string_view text);
void vertical_gap(float points);

// A card: 1-point border, fill #17181E, 16-point margin, radius 10. The
// contents are drawn between card_begin and card_end, full available width.
// min_height stretches the background (cards standing side by side).
void card_begin();
// Returns the card's outer height.
float card_end(float min_height = 0.0f);
template <class Contents>
float card(Contents&& contents, float min_height = 0.0f) {
  card_begin();
  contents();
  return card_end(min_height);
}

// Buttons with the state colours: gold fill and dark text while pressed,
// light-gold border while hovered. Secondary buttons have the #1E1F27 fill.
bool primary_button(std::string_view label, bool enabled = true, ImVec2 size = {0, 0});
bool secondary_button(std::string_view label, bool enabled = true, ImVec2 size = {0, 0});

// A link in light accent; true when clicked.
bool link_text(std::string_view text);

}  // namespace lateryn
