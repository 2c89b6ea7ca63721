// The open screen. Loading and opening capsules arrive with the container
// reader and the job layer; until then the page shows its heading.
#include <imgui.h>

#include "app/look.hpp"
#include "app/main_job.hpp"
#include "app/pages.hpp"

namespace lateryn {

void load_open_capsule(AppState& state) {
  // The container reader fills the lock cards here; nothing to load yet.
  state.open.load_error.reset();
}

std::optional<std::string> first_lock_unlock_text(const OpenForm&) {
  // No lock cards until the open screen reads capsules.
  return std::nullopt;
}

void draw_open_page(AppState& state, Ui& ui) {
  page_heading(ui.fonts, "Открыть капсулу");
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(
      "Нужны оба фактора: BLS-подпись раунда (Beacon Proof) и пароль. Приложение не ходит в сеть — скопируйте "
      "команду ниже, выполните её сами и вставьте результат.");
  ImGui::PopTextWrapPos();
  vertical_gap(12);
  card([&] {
    if (!state.open.capsule_path.empty())
      label_sized(ui.fonts, Fonts::kBodySize, colour::kText, "🔓  " + state.open.capsule_path);
    text_sized(ui.fonts, Fonts::kBodySize, colour::kTextSecondary,
               "Открытие капсул появится в следующей сборке.");
  });
}

}  // namespace lateryn
