/*
 * Draws the about screen: a heading, then one card holding the logo beside a two-line name and
 * version block, a wrapped description and a link that opens the documentation through the window.
 */
#include <imgui.h>

#include "app/look.hpp"
#include "app/pages.hpp"

namespace lateryn {
namespace {

// Where "Документация протокола" leads.
constexpr const char* kProtocolDocsUrl = "https://github.com/lateryn/protocol/tree/main/doc/rfc";

}  // namespace

void draw_about_page(Ui& ui) {
  page_heading(ui.fonts, "О программе");
  vertical_gap(12);
  card([&] {
    ui.images.logo(40);
    ImGui::SameLine(0, 10);
    ImGui::BeginGroup();
    ImFont* name = ui.fonts.at(18.0f);
    // Height of the two text lines; the 2.0f must match the vertical ItemSpacing pushed below.
    // With a 14-point current font it is 18 + 14 + 2 = 34, so the block moves down (40 - 34) / 2 =
    // 3 to centre on the 40-point logo.
    const float column = name->FontSize + ImGui::GetTextLineHeight() + 2.0f;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (40.0f - column) * 0.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 2));
    label_sized(ui.fonts, 18.0f, colour::kText, "Lateryn Desktop");
    label_sized(ui.fonts, Fonts::kBodySize, colour::kTextSecondary, "v1.0.1");
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    vertical_gap(10);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(
        "Офлайн-приложение для запечатывания и открытия капсул Lateryn Protocol (HXP v2). Никаких сетевых "
        "операций, никаких аккаунтов, никакого хранения пароля — открытие капсулы не зависит от существования "
        "этого приложения, платформы или её серверов.");
    ImGui::PopTextWrapPos();
    vertical_gap(8);
    if (link_text("Документация протокола (doc/rfc)")) ui.window.open_url(kProtocolDocsUrl);
  });
}

}  // namespace lateryn
