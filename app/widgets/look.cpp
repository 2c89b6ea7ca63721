/*
 * Sets the application's ImGui style and provides the helpers that draw text, buttons, links and
 * cards. Buttons are invisible ImGui items painted by hand from their state. A card is painted
 * after its content: card_begin saves the window's limits and opens a group, the caller draws, and
 * card_end measures the group and puts the background beneath it. These two calls must be paired
 * within one window, since g_cards carries the state between them.
 */
#include "app/widgets/look.hpp"

#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

namespace lateryn {
namespace {

// What card_end needs to finish a card: its corner and width, and the window's right limits that
// card_begin overrides.
struct CardFrame {
  ImVec2 start;
  float width;
  float saved_work_max_x;
  float saved_content_max_x;
};
// Cards do not nest; the stack only checks pairing.
std::vector<CardFrame> g_cards;

constexpr float kCardMargin = 16.0f;

bool styled_button(std::string_view label, bool enabled, ImVec2 size, ImU32 idle_fill, ImU32 idle_border) {
  const std::string id(label);
  // Text after "##" belongs to the ID but is not shown, so measuring and drawing both stop at
  // label_end.
  const char* label_end = ImGui::FindRenderedTextEnd(id.c_str());
  const ImVec2 text_size = ImGui::CalcTextSize(id.c_str(), label_end);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  // Zero or a negative size means "fit the label", unlike ImGui's usual alignment to the right
  // edge. With a padding of 14, a label 60 points wide gives a button of 88.
  if (size.x <= 0) size.x = text_size.x + padding.x * 2;
  if (size.y <= 0) size.y = text_size.y + padding.y * 2;
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::InvisibleButton(id.c_str(), size);
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImU32 fill = idle_fill, border = idle_border, text = colour::kText;
  // Held is tested first because a held button is normally hovered too.
  if (enabled && held) {
    fill = colour::kAccent;
    border = colour::kAccentLight;
    text = colour::kWindow;
  } else if (enabled && hovered) {
    fill = colour::kWidgetHovered;
    border = colour::kAccentLight;
  }
  // Only the painted rectangle grows, by one point on each side; the item keeps its size, so
  // neighbours do not shift.
  if (enabled && (held || hovered)) rect.Expand(1.0f);
  // GetColorU32(ImU32) applies the style's alpha (dimmed while disabled).
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(rect.Min, rect.Max, ImGui::GetColorU32(fill), 6.0f);
  dl->AddRect(rect.Min, rect.Max, ImGui::GetColorU32(border), 6.0f, 0, 1.0f);
  const ImVec2 text_pos(rect.Min.x + (rect.GetWidth() - text_size.x) * 0.5f,
                        rect.Min.y + (rect.GetHeight() - text_size.y) * 0.5f);
  dl->AddText(text_pos, ImGui::GetColorU32(text), id.c_str(), label_end);
  // Comes after the painting, because the dimmed alpha lasts only until this call.
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled;
}

}  // namespace

ImVec4 to_vec4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

void apply_look(ImGuiStyle& style) {
  // Fills the whole colour table first, so entries not set below keep the dark theme's values.
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = to_vec4(colour::kText);
  c[ImGuiCol_TextDisabled] = to_vec4(colour::kTextSecondary);
  c[ImGuiCol_WindowBg] = to_vec4(colour::kWindow);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = to_vec4(colour::kCard);
  c[ImGuiCol_Border] = to_vec4(colour::kBorder);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = to_vec4(colour::kWidget);
  c[ImGuiCol_FrameBgHovered] = to_vec4(colour::kWidgetHovered);
  c[ImGuiCol_FrameBgActive] = to_vec4(colour::kWidgetHovered);
  c[ImGuiCol_TitleBg] = to_vec4(colour::kPanel);
  c[ImGuiCol_TitleBgActive] = to_vec4(colour::kPanel);
  c[ImGuiCol_TitleBgCollapsed] = to_vec4(colour::kPanel);
  c[ImGuiCol_MenuBarBg] = to_vec4(colour::kPanel);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = to_vec4(colour::kBorder);
  c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(colour::rgb(0x3A, 0x3C, 0x46));
  c[ImGuiCol_ScrollbarGrabActive] = to_vec4(colour::kAccent);
  c[ImGuiCol_CheckMark] = to_vec4(colour::kText);
  c[ImGuiCol_SliderGrab] = to_vec4(colour::kAccent);
  c[ImGuiCol_SliderGrabActive] = to_vec4(colour::kAccentLight);
  c[ImGuiCol_Button] = to_vec4(colour::kWidget);
  c[ImGuiCol_ButtonHovered] = to_vec4(colour::kWidgetHovered);
  c[ImGuiCol_ButtonActive] = to_vec4(colour::kAccent);
  c[ImGuiCol_Header] = to_vec4(colour::kWidget);
  c[ImGuiCol_HeaderHovered] = to_vec4(colour::kWidgetHovered);
  c[ImGuiCol_HeaderActive] = to_vec4(colour::kWidgetHovered);
  c[ImGuiCol_Separator] = to_vec4(colour::kBorder);
  c[ImGuiCol_SeparatorHovered] = to_vec4(colour::kAccentLight);
  c[ImGuiCol_SeparatorActive] = to_vec4(colour::kAccent);
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripHovered] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripActive] = ImVec4(0, 0, 0, 0);
  // Translucent so that the selected characters stay readable over the gold.
  c[ImGuiCol_TextSelectedBg] = ImVec4(0xD4 / 255.f, 0xA9 / 255.f, 0x4E / 255.f, 0.45f);
  c[ImGuiCol_DragDropTarget] = to_vec4(colour::kAccentLight);
  c[ImGuiCol_NavHighlight] = to_vec4(colour::kAccentLight);

  style.WindowRounding = 0.0f;  // the window itself is the OS window
  style.ChildRounding = 10.0f;
  style.PopupRounding = 8.0f;
  style.FrameRounding = 6.0f;
  style.GrabRounding = 6.0f;
  style.ScrollbarRounding = 6.0f;
  style.TabRounding = 6.0f;
  style.WindowBorderSize = 0.0f;
  style.ChildBorderSize = 0.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;
  style.ItemSpacing = ImVec2(8.0f, 10.0f);
  style.ItemInnerSpacing = ImVec2(8.0f, 6.0f);
  style.FramePadding = ImVec2(14.0f, 8.0f);
  // Windows get no inner margin by default; one that needs it pushes its own, as the date picker's
  // popup does.
  style.WindowPadding = ImVec2(0.0f, 0.0f);
  style.ScrollbarSize = 10.0f;
  style.WindowMinSize = ImVec2(1.0f, 1.0f);
}

void text_sized(const Fonts& fonts, float size, ImU32 colour_, std::string_view text, bool bold) {
  ImGui::PushFont(fonts.at(size, bold));
  ImGui::PushStyleColor(ImGuiCol_Text, colour_);
  paragraph(text);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Wrap position 0 stands for the right edge of the work area, so inside a card the text breaks at
// the margin set by card_begin.
void paragraph(std::string_view text) {
  ImGui::PushTextWrapPos(0.0f);
  // The end pointer is needed because a string_view need not be zero-terminated.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
}

// Sets no wrap position, unlike text_sized, so the text stays on one line unless the caller has
// pushed one.
void label_sized(const Fonts& fonts, float size, ImU32 colour_, std::string_view text, bool bold) {
  ImGui::PushFont(fonts.at(size, bold));
  ImGui::PushStyleColor(ImGuiCol_Text, colour_);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void page_heading(const Fonts& fonts, std::string_view text) { text_sized(fonts, 24.0f, colour::kText, text); }
void card_heading(const Fonts& fonts, std::string_view text) { text_sized(fonts, 14.0f, colour::kText, text, true); }

void vertical_gap(float points) {
  // ImGui has already added the item spacing after the last item, so it is taken off here: with a
  // spacing of 10, a gap of 12 moves the cursor by 2, and a gap of 6 moves it back by 4.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points - ImGui::GetStyle().ItemSpacing.y);
}

void card_begin() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  CardFrame frame{ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail().x, window->WorkRect.Max.x,
                  window->ContentRegionRect.Max.x};
  g_cards.push_back(frame);
  // The card's height is known only after its content is drawn, so the content goes to channel 1
  // and the background later to channel 0, which the merge places beneath.
  window->DrawList->ChannelsSplit(2);
  window->DrawList->ChannelsSetCurrent(1);
  // Narrow the region so that wrapping and right-aligned widgets respect the margin.
  const float inner_right = frame.start.x + frame.width - kCardMargin;
  window->WorkRect.Max.x = inner_right;
  window->ContentRegionRect.Max.x = inner_right;
  ImGui::SetCursorScreenPos(ImVec2(frame.start.x + kCardMargin, frame.start.y + kCardMargin));
  // The group keeps new lines at the card's left margin and gives card_end the bounds of the
  // content.
  ImGui::BeginGroup();
}

// min_height covers the whole card, margins included: content 40 points high needs 16 + 40 + 16 =
// 72, and a min_height of 100 raises that to 100.
float card_end(float min_height) {
  IM_ASSERT(!g_cards.empty());
  const CardFrame frame = g_cards.back();
  g_cards.pop_back();
  ImGui::EndGroup();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Has to follow EndGroup directly, while the group is still the last item.
  const float content_bottom = ImGui::GetItemRectMax().y;
  const float height = std::max(content_bottom + kCardMargin - frame.start.y, min_height);
  const ImVec2 max(frame.start.x + frame.width, frame.start.y + height);
  window->DrawList->ChannelsSetCurrent(0);
  window->DrawList->AddRectFilled(frame.start, max, colour::kCard, 10.0f);
  window->DrawList->AddRect(frame.start, max, colour::kBorder, 10.0f, 0, 1.0f);
  window->DrawList->ChannelsMerge();
  window->WorkRect.Max.x = frame.saved_work_max_x;
  window->ContentRegionRect.Max.x = frame.saved_content_max_x;
  // Returning to the corner and placing one item of the card's full size makes the layout continue
  // below the bottom margin, not right under the content.
  ImGui::SetCursorScreenPos(frame.start);
  ImGui::Dummy(ImVec2(frame.width, height));
  return height;
}

bool primary_button(std::string_view label, bool enabled, ImVec2 size) {
  return styled_button(label, enabled, size, colour::kWidget, colour::kBorder);
}

// Differs from primary_button only in its idle fill. That is already the hover colour, so hovering
// shows through the border and the one-point growth.
bool secondary_button(std::string_view label, bool enabled, ImVec2 size) {
  return styled_button(label, enabled, size, colour::kWidgetHovered, colour::kBorder);
}

bool link_text(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kAccentLight);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, colour::kAccentLight, 1.0f);
  }
  // Plain text has no pressed state of its own, so the mouse is asked directly: this is true when
  // the button goes down over the text, whereas styled_button answers on release.
  return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

}  // namespace lateryn
