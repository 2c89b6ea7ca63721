// "Недавние капсулы": one card per remembered capsule, with buttons that send
// it to the Open or Verify screen or remove it from the list.
#include <imgui.h>

#include <optional>
#include <string>

#include "app/state/history.hpp"
#include "app/widgets/look.hpp"
#include "app/state/main_job.hpp"
#include "app/screens/screens.hpp"
#include "app/state/sections.hpp"
#include "app/state/text_util.hpp"
#include "jobs/texts.hpp"

namespace lateryn {
namespace {

enum class RecentAction { Open, Verify, Remove };

// shorten_middle to max_chars, shortened further while it is wider than the
// room beside the buttons, so that no line is cut off mid-character.
std::string fit_line(ImFont* font, const std::string& text, std::size_t max_chars, float width) {
  std::string line = shorten_middle(text, max_chars);
  for (std::size_t m = std::min(max_chars, count_scalars(text)); m > 8; --m) {
    line = shorten_middle(text, m);
    if (font->CalcTextSizeA(font->FontSize, 1e9f, 0, line.c_str()).x <= width) break;
  }
  return line;
}

struct Click {
  RecentAction action;
  std::string path;
};

}  // namespace

void draw_recent_screen(AppState& state, Ui& ui) {
  page_heading(ui.fonts, texts::kRecentHeading);
  paragraph(texts::kRecentIntro);
  vertical_gap(14);

  if (state.recent.empty()) {
    card([&] { paragraph(texts::kRecentEmpty); });
    return;
  }

  // Clicks are carried out after every card is drawn, so the list does not
  // change under the loop.
  std::vector<Click> clicks;
  const ImGuiStyle& style = ImGui::GetStyle();
  for (std::size_t i = 0; i < state.recent.size(); ++i) {
    const RecentEntry& entry = state.recent[i];
    ImGui::PushID(static_cast<int>(i));
    card([&] {
      // Buttons at the right end: close icon, "Проверить", "Открыть" (from the right edge inwards).
      const float open_w = ImGui::CalcTextSize(texts::kRecentOpen.data()).x + style.FramePadding.x * 2;
      const float verify_w = ImGui::CalcTextSize(texts::kRecentVerify.data()).x + style.FramePadding.x * 2;
      const float icon_button = 18.0f + 8.0f;
      const float buttons_w = open_w + 8 + verify_w + 8 + icon_button;
      const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
      const ImVec2 start = ImGui::GetCursorScreenPos();

      // Beside the text when there is room for it, else on a row below.
      const bool stacked = right - start.x - buttons_w - 16.0f < 260.0f;
      const float text_right = stacked ? right : right - buttons_w - 16.0f;
      ImGui::PushClipRect(ImVec2(start.x, start.y - 2), ImVec2(text_right, start.y + 200), true);
      ImGui::BeginGroup();
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 3));
      const std::string& headline = entry.title ? *entry.title : entry.path;
      const float room = text_right - start.x;
      label_sized(ui.fonts, 14.0f, colour::kText, fit_line(ui.fonts.at(14.0f), headline, 70, room));
      label_sized(ui.fonts, 11.0f, colour::kTextSecondary, fit_line(ui.fonts.at(11.0f), entry.path, 90, room));
      std::string info = entry.action + " · " + shown_time(entry.at);
      if (entry.unlock_at) info += std::string(texts::kRecentUnlockAt) + *entry.unlock_at;
      label_sized(ui.fonts, 10.5f, colour::kTextSecondary, info);
      ImGui::PopStyleVar();
      ImGui::EndGroup();
      ImGui::PopClipRect();
      const float text_height = ImGui::GetItemRectSize().y;

      const float button_h = ImGui::GetFrameHeight();
      float x = right - buttons_w;
      const float y = stacked ? start.y + text_height + 10.0f
                              : start.y + std::max(0.0f, (text_height - button_h) * 0.5f);
      ImGui::SetCursorScreenPos(ImVec2(x, y));
      // Not while an open runs: its capsule stays loaded until it answers.
      if (primary_button(texts::kRecentOpen, !open_job_running(state)))
        clicks.push_back({RecentAction::Open, entry.path});
      x += open_w + 8;
      ImGui::SetCursorScreenPos(ImVec2(x, y));
      if (secondary_button(texts::kRecentVerify)) clicks.push_back({RecentAction::Verify, entry.path});
      x += verify_w + 8;
      ImGui::SetCursorScreenPos(ImVec2(x, y + (button_h - icon_button) * 0.5f));
      const bool remove = ImGui::InvisibleButton("##remove", ImVec2(icon_button, icon_button));
      const bool hovered = ImGui::IsItemHovered();
      if (hovered) {
        ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                                  colour::kWidgetHovered, 6.0f);
        ImGui::SetTooltip("%s", texts::kRecentRemove.data());
      }
      ui.images.icon_at(ImGui::GetWindowDrawList(), "close", ImVec2(x + 4, y + (button_h - 18.0f) * 0.5f), 18.0f,
                        colour::kTextSecondary);
      if (remove) clicks.push_back({RecentAction::Remove, entry.path});
      // The card ends below the taller of the text and the buttons.
      ImGui::SetCursorScreenPos(start);
      ImGui::Dummy(ImVec2(0, stacked ? text_height + 10.0f + button_h : std::max(text_height, button_h)));
    });
    ImGui::PopID();
    vertical_gap(8);
  }

  for (const Click& click : clicks) {
    switch (click.action) {
      case RecentAction::Open:
        state.open.capsule_path = click.path;
        load_open_capsule(state);
        hand_off_to(state, Section::Open);
        break;
      case RecentAction::Verify:
        state.verify.capsule_path = click.path;
        discard_verify_report(state.verify);
        hand_off_to(state, Section::Verify);
        break;
      case RecentAction::Remove:
        remove_recent(state.recent, click.path);
        break;
    }
  }
}

}  // namespace lateryn
