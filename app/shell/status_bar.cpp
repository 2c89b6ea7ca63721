/*
 * Draws the status bar's top border and then a single row of fixed texts with vertical separators
 * between them. Each text is measured against the room left in the bar, shortened if it does not
 * fit, and followed by an item of the width used, which places the next one.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/shell/chrome.hpp"
#include "app/widgets/look.hpp"
#include "jobs/texts.hpp"

namespace lateryn {

void draw_status_bar(Ui& ui) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetWindowPos();
  const float width = ImGui::GetWindowWidth();
  // The border runs the panel's full width, so clipping is widened past the inner margin while it
  // is drawn.
  dl->PushClipRect(pos, ImVec2(pos.x + width, pos.y + ImGui::GetWindowHeight()));
  dl->AddLine(ImVec2(pos.x, pos.y + 0.5f), ImVec2(pos.x + width, pos.y + 0.5f), colour::kBorder, 1.0f);
  dl->PopClipRect();

  static constexpr const char* kTexts[] = {texts::kStatusProtocol.data(), texts::kStatusAlgorithms.data(),
                                           texts::kStatusBeacon.data()};
  ImGui::PushFont(ui.fonts.at(11.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kTextSecondary);
  // SameLine takes its gap from this spacing, which puts the 6 points around each separator.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 0.0f));
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    if (i > 0) {
      // A separator with 6 points of space on each side.
      ImGui::SameLine();
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float h = ImGui::GetTextLineHeight();
      dl->AddLine(ImVec2(at.x + 0.5f, at.y), ImVec2(at.x + 0.5f, at.y + h), colour::kBorder, 1.0f);
      ImGui::Dummy(ImVec2(1.0f, h));
      ImGui::SameLine();
    }
    // In a narrow window the texts end in "…" at the bar's right margin.
    const float room = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - 20.0f - ImGui::GetCursorScreenPos().x;
    // The room already excludes the right margin. Later texts would lie further right still, so
    // the loop ends.
    if (room < 12.0f) break;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 text_size = ImGui::CalcTextSize(kTexts[i]);
    // A 200-point text with 150 left is cut to 150; with 300 left it keeps its 200.
    const float width = std::min(text_size.x, room);
    ImGui::RenderTextEllipsis(dl, at, ImVec2(at.x + width, at.y + text_size.y), at.x + width, at.x + width,
                              kTexts[i], nullptr, &text_size);
    ImGui::Dummy(ImVec2(width, text_size.y));
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace lateryn
