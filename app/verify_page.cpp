// The verify screen. The report arrives with the verification module; until
// then the page shows its heading and the chosen path.
#include <imgui.h>

#include "app/look.hpp"
#include "app/pages.hpp"

namespace lateryn {

void discard_verify_report(VerifyForm& /*form*/) {}

void draw_verify_page(AppState& state, Ui& ui) {
  page_heading(ui.fonts, "Проверить капсулу без открытия");
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(
      "Полная криптографическая проверка: формат, алгоритмы, анти-downgrade пороги KDF, согласованность даты и "
      "раунда, привязка к цепочке, целостность, подпись создателя.");
  ImGui::PopTextWrapPos();
  vertical_gap(12);
  card([&] {
    if (!state.verify.capsule_path.empty())
      label_sized(ui.fonts, Fonts::kBodySize, colour::kText, "🛡  " + state.verify.capsule_path);
    text_sized(ui.fonts, Fonts::kBodySize, colour::kTextSecondary, "Проверка капсул появится в следующей сборке.");
  });
}

}  // namespace lateryn
