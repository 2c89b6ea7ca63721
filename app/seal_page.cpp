// The seal screen. For now it carries the unlock-moment and title fields; the
// rest of the form and the seal job arrive with the job layer.
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/datetime_picker.hpp"
#include "app/look.hpp"
#include "app/pages.hpp"
#include "app/text_field.hpp"
#include "app/text_util.hpp"

namespace lateryn {

// Proposes a capsule path beside the input file, named after the current UTC time, and replaces
// whatever output path was there. For /data/a.pdf at 09:05:02 the result is in /data and its name
// ends in -090502.zorb. A blank input clears the output, so no path is left over from an earlier
// file.
void derive_default_output(SealForm& form) {
  const std::string_view input = trim(form.input_path);
  if (input.empty()) {
    form.output_path.clear();
    return;
  }
  using namespace std::chrono;
  // The system clock counts in UTC, so the name does not depend on the local time zone. Taking off
  // the start of the day leaves the time since midnight: 32702 seconds become 09:05:02.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{now - day};
  char name[64];
  std::snprintf(name, sizeof name, "lateryn-%04d%02u%02u-%02d%02d%02d.zorb", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  // A bare file name has no parent folder; "." then stands for the current one.
  const std::filesystem::path folder = std::filesystem::path(std::string(input)).parent_path();
  form.output_path = ((folder.empty() ? std::filesystem::path(".") : folder) / name).string();
}

// Edits the form in place and starts no job. The file and its output path appear only once an
// input has been set.
void draw_seal_page(AppState& state, Ui& ui) {
  page_heading(ui.fonts, "Создайте капсулу времени");
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(
      "Файл шифруется локально на вашем устройстве с использованием протокола HXP v2. Никто не сможет открыть "
      "его раньше выбранной даты — даже Lateryn.");
  ImGui::PopTextWrapPos();
  vertical_gap(14);
  card([&] {
    if (!state.seal.input_path.empty()) {
      label_sized(ui.fonts, Fonts::kBodySize, colour::kText, "📄  " + shorten_middle(state.seal.input_path, 60));
      text_sized(ui.fonts, 11.0f, colour::kTextSecondary, "Капсула (куда): " + state.seal.output_path);
      vertical_gap(10);
    }
    ImGui::TextUnformatted("Дата и время открытия (UTC)");
    datetime_picker_field(ui, "unlock", state.seal.unlock_text);
    ImGui::TextUnformatted("Название капсулы (необязательно)");
    text_field(ui, "##title", state.seal.title, "Например: Мои документы на 2036 год", "label");
  });
  vertical_gap(10);
  card([&] {
    text_sized(ui.fonts, Fonts::kBodySize, colour::kTextSecondary,
               "Остальная часть формы и запечатывание появятся в следующей сборке.");
  });
}

}  // namespace lateryn
