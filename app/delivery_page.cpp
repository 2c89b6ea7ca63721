// The delivery demonstration. Its form and round arrive later; until then
// the page shows its heading and description.
#include <imgui.h>

#include "app/look.hpp"
#include "app/pages.hpp"

namespace lateryn {

void draw_delivery_page(AppState& /*state*/, Ui& ui) {
  page_heading(ui.fonts, "Отправить в сеть (демо)");
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(
      "Экспериментальная демонстрация протокола доставки. Готовая капсула регистрируется в демо-сети, а служба "
      "доставки уведомляет получателя по наступлении даты. Основное приложение (запечатывание/открытие) "
      "по-прежнему не выходит в сеть — эта вкладка ходит только к локальному demo-service.");
  ImGui::PopTextWrapPos();
  vertical_gap(12);
  card([&] {
    text_sized(ui.fonts, Fonts::kBodySize, colour::kTextSecondary,
               "Демонстрация доставки появится в следующей сборке.");
  });
}

}  // namespace lateryn
