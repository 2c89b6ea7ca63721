// The navigation column: brand, seven section rows, the offline badge.
#include <imgui.h>

#include <cmath>
#include <string>

#include "app/shell/chrome.hpp"
#include "app/state/sections.hpp"
#include "app/state/text_util.hpp"
#include "app/state/version_label.hpp"
#include "app/widgets/look.hpp"
#include "jobs/texts.hpp"

namespace lateryn {
namespace {

struct NavRow {
  Section section;
  const char* icon;
  const char* title;
  const char* subtitle;  // nullptr: the recent counter, or the version for About
};

// The order matters: draw_navigation puts indices 0 to 3 above the separator and 4 to 6 below it,
// so adding or moving a row means changing those loop bounds too. The texts are kept as bare
// pointers without a length, so each must end in a null character.
constexpr NavRow kRows[] = {
    {Section::Seal, "lock", texts::kNavSeal.data(), texts::kNavSealSubtitle.data()},
    {Section::Verify, "shield-check", texts::kNavVerify.data(), texts::kNavVerifySubtitle.data()},
    {Section::Open, "lock-slash", texts::kNavOpen.data(), texts::kNavOpenSubtitle.data()},
    {Section::Delivery, "cloud-download", texts::kNavDelivery.data(), texts::kNavDeliverySubtitle.data()},
    {Section::Recent, "clock", texts::kNavRecent.data(), nullptr},
    {Section::Settings, "settings", texts::kNavSettings.data(), texts::kNavSettingsSubtitle.data()},
    {Section::About, "info-circle", texts::kNavAbout.data(), nullptr},
};

// Rows start 52 + 2 = 54 points apart.
constexpr float kRowHeight = 52.0f;
constexpr float kRowGap = 2.0f;

// An invisible button claims the row's space and its click; everything visible is then painted
// over that rectangle through the draw list, which does not move the layout cursor. The selection
// is read before the click is handled, so a newly clicked row gets its highlight on the next
// frame.
void draw_row(AppState& state, Ui& ui, const NavRow& row) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // All rows share the label "##row"; the section number keeps their toolkit IDs distinct.
  ImGui::PushID(static_cast<int>(row.section));
  const bool clicked = ImGui::InvisibleButton("##row", ImVec2(width, kRowHeight));
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  const bool selected = state.section == row.section;
  const ImVec2 max(min.x + width, min.y + kRowHeight);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (selected) dl->AddRectFilled(min, max, colour::kNavSelected, 8.0f);
  else if (hovered) dl->AddRectFilled(min, max, colour::kWidgetHovered, 8.0f);
  if (selected) dl->AddRectFilled(min, ImVec2(min.x + 3.0f, max.y), colour::kAccent, 2.0f);

  const float icon = 18.0f;
  // Centred on x = 18 and on the row's height: an 18-point icon in a 52-point row starts 9 points
  // from the left and 17 from the top.
  ui.images.icon_at(dl, row.icon, ImVec2(min.x + 18.0f - icon * 0.5f, min.y + (kRowHeight - icon) * 0.5f), icon,
                    selected ? colour::kText : colour::kTextSecondary);
  ImFont* title_font = ui.fonts.at(13.5f);
  ImFont* subtitle_font = ui.fonts.at(10.5f);
  dl->AddText(title_font, title_font->FontSize, ImVec2(min.x + 40.0f, min.y + 13.0f), colour::kText, row.title);
  const std::string subtitle = row.subtitle                    ? row.subtitle
                               : row.section == Section::About ? about_row_subtitle()
                                                               : recent_counter_text(state.recent.size());
  // Long subtitles stop at the row's right end rather than spilling past it.
  const ImVec4 clip(min.x + 40.0f, min.y, max.x - 6.0f, max.y);
  // The 0.0f turns wrapping off, so a long subtitle is cut at the clip rectangle instead of
  // running on to a second line.
  dl->AddText(subtitle_font, subtitle_font->FontSize, ImVec2(min.x + 40.0f, min.y + 31.0f), colour::kTextSecondary,
              subtitle.c_str(), nullptr, 0.0f, &clip);
  if (clicked) set_section(state, row.section);
  // The empty item makes the layout take in the moved cursor. It adds no height of its own,
  // because draw_navigation sets the vertical spacing to zero.
  ImGui::SetCursorScreenPos(ImVec2(min.x, max.y + kRowGap));
  ImGui::Dummy(ImVec2(0, 0));
}

// Shared by draw_badge and draw_navigation, so that the height reserved at the bottom equals the
// height painted. Fonts of exactly 11.5 and 9.5 points would give 8 + 11.5 + 2 + 9.5 + 8 = 39.
float badge_height(const Ui& ui) {
  return 8.0f + ui.fonts.at(11.5f)->FontSize + 2.0f + ui.fonts.at(9.5f)->FontSize + 8.0f;
}

void draw_badge(Ui& ui) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImFont* title_font = ui.fonts.at(11.5f);
  ImFont* line_font = ui.fonts.at(9.5f);
  const float height = badge_height(ui);
  const ImVec2 max(min.x + width, min.y + height);
  dl->AddRectFilled(min, max, colour::kBadge, 8.0f);
  dl->AddRect(min, max, colour::kBadgeBorder, 8.0f, 0, 1.0f);
  const float middle = min.y + height * 0.5f;
  // The dot spans x = 10 to 18; the text starts 8 points after it, at 26.
  dl->AddCircleFilled(ImVec2(min.x + 10.0f + 4.0f, middle), 4.0f, colour::kSuccess, 16);
  const float text_x = min.x + 10.0f + 8.0f + 8.0f;
  const auto text = [&](ImFont* font, float y, ImU32 colour, std::string_view words) {
    dl->AddText(font, font->FontSize, ImVec2(text_x, y), colour, words.data(), words.data() + words.size());
  };
  text(title_font, min.y + 8.0f, colour::kText, texts::kBadgeTitle);
  text(line_font, min.y + 8.0f + title_font->FontSize + 2.0f, colour::kTextSecondary, texts::kBadgeLine);
  // Painting reserved nothing, so this item claims the badge's space in the layout.
  ImGui::Dummy(ImVec2(width, height));
}

}  // namespace

void draw_navigation(AppState& state, Ui& ui) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The window's position and size do not move with scrolling, so the border spans the visible
  // column even when the rows are scrolled.
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  // The column's border, along its right edge (outside the padded clip area).
  dl->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  dl->AddLine(ImVec2(pos.x + size.x - 0.5f, pos.y), ImVec2(pos.x + size.x - 0.5f, pos.y + size.y), colour::kBorder,
              1.0f);
  dl->PopClipRect();

  // Rows are laid out exactly; the column's own item spacing stays out of it.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));

  // Brand row.
  {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ui.images.logo_at(dl, min, 36.0f);
    ImFont* brand = ui.fonts.at(21.0f);
    ImFont* tagline = ui.fonts.at(8.5f);
    const float column_height = brand->FontSize + 2.0f + tagline->FontSize;
    // Centres the two text lines against the 36-point logo: sizes 21 and 8.5 make a column of
    // 31.5, which starts 2.25 points down.
    const float top = min.y + (36.0f - column_height) * 0.5f;
    dl->AddText(brand, brand->FontSize, ImVec2(min.x + 36.0f + 8.0f, top), colour::kText, "Lateryn");
    dl->AddText(tagline, tagline->FontSize, ImVec2(min.x + 36.0f + 8.0f, top + brand->FontSize + 2.0f),
                colour::kTextSecondary, "TRUSTLESS DELAYED DISCLOSURE");
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 36.0f));
  }
  ImGui::Dummy(ImVec2(0, 18.0f));

  for (int i = 0; i < 4; ++i) draw_row(state, ui, kRows[i]);
  // The fourth row already left its 2-point gap, so 8 more make 10. With the separator's own 6
  // points, 16 lie on each side of the line.
  ImGui::Dummy(ImVec2(0, 10.0f - kRowGap));
  {
    // Separator with 6 points of space around it.
    ImGui::Dummy(ImVec2(0, 6.0f));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    dl->AddLine(ImVec2(at.x, at.y + 0.5f), ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + 0.5f),
                colour::kBorder, 1.0f);
    ImGui::Dummy(ImVec2(0, 1.0f + 6.0f));
  }
  ImGui::Dummy(ImVec2(0, 10.0f));
  for (int i = 4; i < 7; ++i) draw_row(state, ui, kRows[i]);

  // Push the badge to the bottom when there is room; never a negative gap.
  const float remaining = ImGui::GetContentRegionAvail().y;
  const float badge = badge_height(ui);
  // The gap is rounded to the nearest 1/32 point: 61.3 becomes 61.3125. Without spare room the
  // badge follows the last row directly and the column scrolls.
  if (remaining > badge) ImGui::Dummy(ImVec2(0, std::round((remaining - badge) * 32.0f) / 32.0f));
  draw_badge(ui);
  ImGui::PopStyleVar();
}

}  // namespace lateryn
