/*
 * Draws the settings page as two cards: the first edits the recent-capsules preference and clears
 * the list, the second only explains why the protocol cannot be configured. The widgets report
 * their clicks as they are drawn, so a change reaches the state within the same frame.
 */
#include <imgui.h>

#include "app/history.hpp"
#include "app/look.hpp"
#include "app/pages.hpp"

namespace lateryn {

void draw_settings_page(AppState& state, Ui& ui) {
  page_heading(ui.fonts, "Настройки");
  paragraph(
      "Параметры приложения — хранятся локально, ни один из них не влияет на протокол или крипто-инварианты.");
  vertical_gap(14);

  card([&] {
    card_heading(ui.fonts, "История");
    vertical_gap(6);
    // The checkbox edits this copy; the setting itself changes through set_remember_recent, on the
    // frame where the box is toggled.
    bool remember = state.settings.remember_recent;
    if (ImGui::Checkbox("Запоминать недавние капсулы", &remember)) set_remember_recent(state.settings, remember);
    text_sized(ui.fonts, 11.0f, colour::kTextSecondary, "Хранится в " + recent_file_path().string());
    vertical_gap(8);
    if (secondary_button("Очистить историю недавних капсул")) clear_recent(state.recent);
  });
  vertical_gap(10);
  card([&] {
    card_heading(ui.fonts, "Протокол");
    vertical_gap(6);
    paragraph(
        "Lateryn Desktop поддерживает только HXP v2 и drand quicknet — это не настраивается: любое ослабление "
        "факторов или переход на устаревшую сеть маяка нарушает инварианты безопасности протокола (RFC-0008 §5).");
  });
}

}  // namespace lateryn
