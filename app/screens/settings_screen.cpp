/*
 * Draws the settings page as three cards: history, interface scale and a text about the protocol.
 * The widgets work on copies or read-only views of the settings, and each change goes through a
 * setter function instead of being written to the fields here.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/screens/screens.hpp"
#include "app/state/history.hpp"
#include "app/state/ui_scale.hpp"
#include "app/widgets/look.hpp"
#include "jobs/texts.hpp"

namespace lateryn {
namespace {

// Rounds instead of cutting off, so a desktop scale of 1.499 reads 150 % and not 149 %.
std::string percent_text(float scale) { return std::to_string(static_cast<int>(std::lround(scale * 100.0f))) + " %"; }

// "Масштаб интерфейса": as the desktop asks (Авто) or a fixed choice; applied
// at once and kept in settings.json.
void scale_choice(Settings& settings, Ui& ui) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(texts::kSettingsScale.data());
  ImGui::SameLine(0, 12);
  // The added bracket closes one that the text itself has to open. The percentage is the desktop's
  // own, so the entry shows what choosing it would mean.
  const std::string automatic = std::string(texts::kSettingsScaleAuto) + percent_text(ui.desktop_scale) + ")";
  const std::string current = settings.ui_scale_percent
                                  ? percent_text(static_cast<float>(*settings.ui_scale_percent) / 100.0f)
                                  : automatic;
  // Sized by the automatic entry whatever is selected, so the box keeps its width when the choice
  // changes; the extra 60 leaves room for padding and the arrow.
  ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, ImGui::CalcTextSize(automatic.c_str()).x + 60.0f));
  // The list gets a margin above and below its rows (the look's windows have none).
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 6.0f));
  // The style is popped whether or not the list opened, whereas EndCombo may be called only when
  // it did.
  const bool open = ImGui::BeginCombo("##ui-scale", current.c_str());
  ImGui::PopStyleVar();
  if (open) {
    if (ImGui::Selectable(automatic.c_str(), !settings.ui_scale_percent)) set_ui_scale_percent(settings, std::nullopt);
    for (const int percent : kScaleChoices) {
      // An empty optional equals no number, so under the automatic choice none of these rows is
      // marked. A stored value outside the list marks none either, though the closed box still
      // shows it.
      const bool chosen = settings.ui_scale_percent == percent;
      if (ImGui::Selectable(percent_text(static_cast<float>(percent) / 100.0f).c_str(), chosen))
        set_ui_scale_percent(settings, percent);
    }
    ImGui::EndCombo();
  }
  text_sized(ui.fonts, 11.0f, colour::kTextSecondary, texts::kSettingsScaleHint);
}

}  // namespace

void draw_settings_screen(AppState& state, Ui& ui) {
  page_heading(ui.fonts, texts::kSettingsHeading);
  paragraph(texts::kSettingsIntro);
  vertical_gap(14);

  card([&] {
    card_heading(ui.fonts, texts::kSettingsHistory);
    vertical_gap(6);
    // A copy for the checkbox to flip; the setter then gets the new value and is called only when
    // the user changed it.
    bool remember = state.settings.remember_recent;
    if (ImGui::Checkbox(texts::kSettingsRememberRecent.data(), &remember))
      set_remember_recent(state.settings, remember);
    text_sized(ui.fonts, 11.0f, colour::kTextSecondary,
               std::string(texts::kSettingsStoredIn) + recent_file_path().string());
    vertical_gap(8);
    if (secondary_button(texts::kSettingsClearRecent)) clear_recent(state.recent);
  });
  vertical_gap(10);
  card([&] {
    card_heading(ui.fonts, texts::kSettingsInterface);
    vertical_gap(6);
    scale_choice(state.settings, ui);
  });
  vertical_gap(10);
  card([&] {
    card_heading(ui.fonts, texts::kSettingsProtocol);
    vertical_gap(6);
    paragraph(texts::kSettingsProtocolText);
  });
}

}  // namespace lateryn
