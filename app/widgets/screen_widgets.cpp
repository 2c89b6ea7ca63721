/*
 * Draws the shared widgets in immediate mode: most submit an ordinary ImGui item, then paint
 * icons, hints or outlines over it through the window's draw list. Hover, press and rectangle
 * queries refer to the last submitted item, so they must stay ahead of any new item. What has to
 * survive between frames, the time of a copy and the last key seen, is kept in the ImGui window's
 * state storage. same_line_if_fits and reveal_on_change act on whatever item the caller submitted
 * just before them.
 */
#include "app/widgets/screen_widgets.hpp"

#include <imgui_internal.h>

#include <cmath>

#include "app/widgets/look.hpp"
#include "app/widgets/text_field.hpp"

namespace lateryn {
namespace {

constexpr float kIconSize = 16.0f;
constexpr float kIconGap = 8.0f;
constexpr double kCopiedFeedbackSeconds = 1.5;

}  // namespace

float labelled_icon_button_width(std::string_view label) {
  const std::string text(label);
  // The true argument leaves out text from "##" on, so the width matches the label as it is drawn.
  return ImGui::CalcTextSize(text.c_str(), nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2 + kIconSize + kIconGap;
}

bool labelled_icon_button(Ui& ui, const char* icon, std::string_view label, bool enabled, bool secondary,
                          ImVec2 size) {
  // The label is drawn by the button, shifted right by the icon's room; the
  // "##" id keeps buttons with the same text apart.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Starting with "##" makes the button itself show no text; label and icon together form the id.
  const std::string id = std::string("##") + std::string(label) + icon;
  if (size.x <= 0) size.x = labelled_icon_button_width(label);
  if (size.y <= 0) size.y = ImGui::GetFrameHeight();
  const bool clicked = secondary ? secondary_button(id, enabled, size) : primary_button(id, enabled, size);
  const bool held = enabled && ImGui::IsItemActive();
  const std::string text(label.substr(0, label.find("##")));
  const ImVec2 text_size = ImGui::CalcTextSize(text.c_str());
  const float content = kIconSize + kIconGap + text_size.x;
  // Centres icon and text as one block, but never closer to the left edge than the frame padding.
  // With a width of 200 and a text of 80 the block is 104 wide and starts 48 in.
  const float x = start.x + std::max(ImGui::GetStyle().FramePadding.x, (size.x - content) * 0.5f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // GetColorU32 multiplies in the style alpha, so this has to be pushed before the ink is computed
  // for a disabled button to look dimmed.
  if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * ImGui::GetStyle().DisabledAlpha);
  const ImU32 ink = ImGui::GetColorU32(held ? colour::kWindow : colour::kText);
  ui.images.icon_at(dl, icon, ImVec2(x, start.y + (size.y - kIconSize) * 0.5f), kIconSize, ink);
  dl->AddText(ImVec2(x + kIconSize + kIconGap, start.y + (size.y - text_size.y) * 0.5f), ink, text.c_str());
  if (!enabled) ImGui::PopStyleVar();
  return clicked;
}

void copy_button(Ui& ui, const char* id, const std::string& text, const char* label, const char* hover) {
  ImGui::PushID(id);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID copied_at_key = ImGui::GetID("copied-at");
  // The default lies far enough in the past that a button never clicked does not count as fresh,
  // even when the ImGui clock has just started at 0.
  const float copied_at = storage->GetFloat(copied_at_key, -100.0f);
  const bool fresh = ImGui::GetTime() - copied_at < kCopiedFeedbackSeconds;
  // Font and padding are set before measuring, because the text width and frame height below
  // depend on them.
  ImGui::PushFont(nullptr);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 3.0f));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float icon = 14.0f;
  const ImVec2 size(ImGui::CalcTextSize(label).x + 8.0f * 2 + icon + 6.0f, ImGui::GetFrameHeight());
  if (secondary_button("##copy", true, size)) {
    ImGui::SetClipboardText(text.c_str());
    storage->SetFloat(copied_at_key, static_cast<float>(ImGui::GetTime()));
    // Asks for a frame at 1550, just past the 1.5 seconds, so that the copy icon comes back
    // without further input.
    ui.repaint.request_after(static_cast<std::uint32_t>(kCopiedFeedbackSeconds * 1000) + 50);
  }
  const bool held = ImGui::IsItemActive();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 ink = held ? colour::kWindow : (fresh ? colour::kSuccess : colour::kText);
  ui.images.icon_at(dl, fresh ? "clipboard-check" : "copy", ImVec2(start.x + 8.0f, start.y + (size.y - icon) * 0.5f),
                    icon, ink);
  dl->AddText(ImVec2(start.x + 8.0f + icon + 6.0f, start.y + (size.y - ImGui::GetTextLineHeight()) * 0.5f), ink,
              label);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", fresh ? texts::kCopied.data() : hover);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::PopID();
}

bool multiline_field(const char* id, std::string& text, const char* hint, float height) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, colour::kTextEntry);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f, 8.0f));
  // The string's storage has room for capacity() characters and the terminating zero, hence the +
  // 1; beyond that the callback grows it.
  const bool changed = ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1,
                                                 ImVec2(-FLT_MIN, height), ImGuiInputTextFlags_CallbackResize,
                                                 string_resize_callback, &text);
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The hint goes away as soon as the field is active, before anything is typed.
  if (text.empty() && !ImGui::IsItemActive()) {
    // The toolkit has no hints for multi-line fields: draw it where the text would start.
    dl->PushClipRect(min, max, true);
    // The offsets repeat the frame padding pushed above, and the wrap width takes off 10 points on
    // each side; change them together.
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(min.x + 10.0f, min.y + 8.0f), colour::kTextSecondary,
                hint, nullptr, max.x - min.x - 20.0f);
    dl->PopClipRect();
  }
  if (ImGui::IsItemHovered() || ImGui::IsItemActive())
    dl->AddRect(min, max, colour::kAccentLight, ImGui::GetStyle().FrameRounding, 0, 1.0f);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return changed;
}

void address_text(ImU32 colour_, std::string_view text) {
  const float right = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
  const float width = std::max(40.0f, right - ImGui::GetCursorScreenPos().x);
  auto fits = [&](std::string_view piece) {
    return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x <= width;
  };
  ImGui::PushStyleColor(ImGuiCol_Text, colour_);
  // The group makes later lines start under the first one's left edge and lets the caller treat
  // the whole address as one item.
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
  while (!text.empty()) {
    std::size_t end = text.size();
    // If 10 equal-width characters fit, "/home/user/notes.txt" becomes "/home/", "user/" and
    // "notes.txt".
    if (!fits(text)) {
      // The longest run of whole segments ("…/") that fits.
      std::size_t best = 0;
      for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
        if (!fits(text.substr(0, slash + 1))) break;
        best = slash + 1;
      }
      if (best == 0) {
        // One segment wider than the row: as many whole characters as fit.
        std::size_t at = 0;
        while (at < text.size()) {
          std::size_t next = at + 1;
          while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
          // The first character is taken even if it does not fit; otherwise nothing would be
          // removed from the text and the outer loop would not end.
          if (at > 0 && !fits(text.substr(0, next))) break;
          at = next;
        }
        best = at;
      }
      end = best;
    }
    ImGui::TextUnformatted(text.data(), text.data() + end);
    text.remove_prefix(end);
  }
  // Restored before EndGroup so that the group is followed by the normal spacing, not the 1 point
  // used between its lines.
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::PopStyleColor();
}

void same_line_if_fits(float next_width) {
  const float right = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
  if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + next_width <= right) ImGui::SameLine();
}

void busy_line(std::string_view text) {
  const float radius = 7.0f;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  ImGui::Dummy(ImVec2(radius * 2 + 2, line));
  const ImVec2 centre(pos.x + radius + 1, pos.y + line * 0.5f);
  // Six radians a second is roughly one turn a second. Reducing the angle in double keeps the
  // motion smooth when the clock has grown large.
  const float turn = static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 2.0 * IM_PI));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(centre, radius, turn, turn + IM_PI * 1.5f, 24);
  dl->PathStroke(colour::kAccent, 0, 2.0f);
  ImGui::SameLine(0, 8);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void reveal_on_change(const char* id, int key) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID slot = ImGui::GetID(id);
  // The key doubles as the default, so a slot not yet stored compares equal and the first frame
  // does not scroll.
  if (storage->GetInt(slot, key) == key) {
    storage->SetInt(slot, key);  // the first sighting only records the value
    return;
  }
  // Stored even when no scroll follows, so each change is handled once and the user can scroll
  // away afterwards.
  storage->SetInt(slot, key);
  const float bottom = ImGui::GetItemRectMax().y;
  const float visible_bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y;
  if (bottom > visible_bottom) ImGui::SetScrollHereY(1.0f);
}

void wrapped_text(ImU32 colour_, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour_);
  paragraph(text);
  ImGui::PopStyleColor();
}

}  // namespace lateryn
