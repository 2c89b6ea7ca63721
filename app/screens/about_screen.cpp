#include <SDL2/SDL.h>
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "app/screens/screens.hpp"
#include "app/state/protocol_docs.hpp"
#include "app/state/version_label.hpp"
#include "app/widgets/look.hpp"
#include "jobs/file_io.hpp"
#include "jobs/texts.hpp"

namespace lateryn {
namespace {

// Writes the page of built-in protocol documents and hands it to the
// system's browser, off the frame thread. A page that cannot be written is
// not opened; the link stays and can be tried again.
void show_protocol_docs() {
  std::thread([] {
    const std::filesystem::path path = protocol_docs_path();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    const std::string page = protocol_docs_page();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(page.data()), page.size());
    if (jobs::write_file_replacing(path, bytes)) SDL_OpenURL(file_url(path).c_str());
  }).detach();
}

}  // namespace

void draw_about_screen(Ui& ui) {
  page_heading(ui.fonts, texts::kAboutHeading);
  vertical_gap(12);
  card([&] {
    ui.images.logo(40);
    ImGui::SameLine(0, 10);
    ImGui::BeginGroup();
    ImFont* name = ui.fonts.at(18.0f);
    const float column = name->FontSize + ImGui::GetTextLineHeight() + 2.0f;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (40.0f - column) * 0.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 2));
    label_sized(ui.fonts, 18.0f, colour::kText, "Lateryn Desktop");
    label_sized(ui.fonts, Fonts::kBodySize, colour::kTextSecondary, version_label());
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    vertical_gap(10);
    paragraph(texts::kAboutParagraph);
    vertical_gap(8);
    if (link_text(texts::kAboutDocsLink)) show_protocol_docs();
    vertical_gap(8);
    paragraph(texts::kAboutLicence);
    label_sized(ui.fonts, Fonts::kBodySize, colour::kTextSecondary, LATERYN_NOTICE_FILE);
  });
}

}  // namespace lateryn
