/*
 * Lets an ImGui text widget edit a std::string directly. The field hands over the string's own
 * storage, and the callback resizes the string whenever the widget needs another length. The
 * outline and icon are painted afterwards from the item's rectangle.
 */
#include "app/widgets/text_field.hpp"

#include "app/widgets/look.hpp"

namespace lateryn {

int string_resize_callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    // resize may have moved the characters, so the widget must be given the new address or it
    // would go on writing to the old one.
    data->Buf = text->data();
  }
  return 0;
}

bool text_field(Ui& ui, const char* id, std::string& text, const char* hint, const char* icon,
                ImGuiInputTextFlags flags, float width) {
  const float icon_size = 16.0f;
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  ImGui::PushStyleColor(ImGuiCol_FrameBg, colour::kTextEntry);
  // With an icon the text starts 34 points in: 10 of margin, 16 of icon and 8 of gap.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(icon ? 10.0f + icon_size + 8.0f : 10.0f, padding.y));
  // With 300 points available, a width of -80 gives 220 and 0 gives the full 300.
  ImGui::SetNextItemWidth(width > 0 ? width : ImGui::GetContentRegionAvail().x + width);
  const bool changed = ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                                flags | ImGuiInputTextFlags_CallbackResize, string_resize_callback, &text);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  if (ImGui::IsItemHovered() || ImGui::IsItemActive())
    ImGui::GetWindowDrawList()->AddRect(min, max, colour::kAccentLight, ImGui::GetStyle().FrameRounding, 0, 1.0f);
  if (icon)
    ui.images.icon_at(ImGui::GetWindowDrawList(), icon,
                      ImVec2(min.x + 10.0f, min.y + (max.y - min.y - icon_size) * 0.5f), icon_size,
                      colour::kTextSecondary);
  return changed;
}

}  // namespace lateryn
