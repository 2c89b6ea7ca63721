// The drawn title bar: logo, name, and the minimise, maximise/restore and
// close buttons. Moving and double-click maximising are handled by the
// window's hit test (main), which leaves the three buttons to this code.
#include <imgui.h>

#include <algorithm>

#include "app/widgets/look.hpp"
#include "app/shell/chrome.hpp"

namespace lateryn {

void draw_title_bar(AppState& /*state*/, Ui& ui) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const float width = ImGui::GetWindowWidth();

  // The bar's free area: double clicks here reach the widgets only while the
  // window is maximised (otherwise the window system takes the press to move it).
  ImGui::SetCursorPos(ImVec2(0, 0));
  ImGui::InvisibleButton("##bar", ImVec2(std::max(1.0f, width - kTitleButtonsRight - 3 * kTitleButtonWidth),
                                         kTitleBarHeight));
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) ui.window.toggle_maximise();

  ui.images.logo_at(dl, ImVec2(origin.x + 12, origin.y + (kTitleBarHeight - 20) * 0.5f), 20);
  ImFont* name_font = ui.fonts.at(14.0f);
  dl->AddText(name_font, name_font->FontSize,
              ImVec2(origin.x + 12 + 20 + 8, origin.y + (kTitleBarHeight - name_font->FontSize) * 0.5f),
              colour::kText, "Lateryn Desktop");

  const float button_height = 40.0f;
  const float top = (kTitleBarHeight - button_height) * 0.5f;
  auto button_at = [&](const char* id, int index_from_right) {
    const float x = width - kTitleButtonsRight - kTitleButtonWidth * static_cast<float>(index_from_right + 1);
    ImGui::SetCursorPos(ImVec2(x, top));
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(kTitleButtonWidth, button_height));
    return std::pair{clicked, ImGui::GetItemRectMin()};
  };

  // Close.
  {
    auto [clicked, min] = button_at("##close", 0);
    const ImU32 tint = ImGui::IsItemHovered() ? colour::kAccentLight : colour::kAccent;
    const float icon = 15.0f;
    ui.images.icon_at(dl, "close",
                      ImVec2(min.x + (kTitleButtonWidth - icon) * 0.5f, min.y + (button_height - icon) * 0.5f), icon,
                      tint);
    if (clicked) ui.window.close();
  }
  // Maximise / restore.
  {
    auto [clicked, min] = button_at("##maximise", 1);
    const ImVec2 c(min.x + kTitleButtonWidth * 0.5f, min.y + button_height * 0.5f);
    if (ui.window.maximised()) {
      const float h = 7.2f * 0.5f;
      dl->AddRect(ImVec2(c.x - 2 - h, c.y + 2 - h), ImVec2(c.x - 2 + h, c.y + 2 + h), colour::kTextSecondary, 1.0f,
                  0, 1.2f);
      dl->AddRect(ImVec2(c.x + 2 - h, c.y - 2 - h), ImVec2(c.x + 2 + h, c.y - 2 + h), colour::kTextSecondary, 1.0f,
                  0, 1.2f);
    } else {
      const float h = 8.4f * 0.5f;
      dl->AddRect(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), colour::kTextSecondary, 1.0f, 0, 1.2f);
    }
    if (clicked) ui.window.toggle_maximise();
  }
  // Minimise.
  {
    auto [clicked, min] = button_at("##minimise", 2);
    const ImVec2 c(min.x + kTitleButtonWidth * 0.5f, min.y + button_height * 0.5f);
    dl->AddLine(ImVec2(c.x - 5.5f, c.y), ImVec2(c.x + 5.5f, c.y), colour::kTextSecondary, 1.4f);
    if (clicked) ui.window.minimise();
  }

  dl->AddLine(ImVec2(origin.x, origin.y + kTitleBarHeight - 0.5f),
              ImVec2(origin.x + width, origin.y + kTitleBarHeight - 0.5f), colour::kBorder, 1.0f);
}

}  // namespace lateryn
