// The open screen: the capsule row, one card per beacon lock with its relay
// commands, proof field and test fetch, the password and output fields, the
// open button and the job's status line.
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/widgets/job_status_view.hpp"
#include "jobs/display_text.hpp"
#include "jobs/jobs.hpp"
#include "jobs/texts.hpp"
#include "jobs/unlock_text.hpp"
#include "app/widgets/look.hpp"
#include "app/state/main_job.hpp"
#include "app/state/open_form.hpp"
#include "app/screens/screens.hpp"
#include "app/widgets/password_field.hpp"
#include "app/widgets/screen_widgets.hpp"
#include "app/widgets/text_field.hpp"

namespace lateryn {
namespace {

// From this width on, the password and the output field stand side by side.
constexpr float kTwoColumnWidth = 600.0f;

void capsule_row(AppState& state, Ui& ui) {
  OpenForm& form = state.open;
  if (auto chosen = ui.dialogs.take(DialogPurpose::OpenCapsule)) form.capsule_path = *chosen;
  bool load = false;
  card([&] {
    ImGui::BeginDisabled(open_job_running(state));  // the running open keeps its capsule
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float buttons_w =
        labelled_icon_button_width(texts::kBrowse) + labelled_icon_button_width(texts::kOpenLoad) + 2 * spacing;
    // The buttons go below the field when beside it the field would be too short for a path.
    const bool beside = ImGui::GetContentRegionAvail().x - buttons_w >= 240.0f;
    // The Enter key that ends editing loads the path as well.
    load = text_field(ui, "##capsule", form.capsule_path, texts::kCapsulePathHint.data(), "lock-slash",
                      ImGuiInputTextFlags_EnterReturnsTrue, beside ? -buttons_w : 0.0f);
    if (beside) ImGui::SameLine();
    if (labelled_icon_button(ui, "attachment", texts::kBrowse)) ui.dialogs.open_file(DialogPurpose::OpenCapsule);
    ImGui::SameLine();
    const bool has_path = !jobs::trim(form.capsule_path).empty();
    if (labelled_icon_button(ui, "floppy-disk", texts::kOpenLoad, has_path, false)) load = true;
    load = load && has_path;
    ImGui::EndDisabled();
  });
  if (load) load_open_capsule(state);
  if (form.load_error) {
    vertical_gap(6);
    wrapped_text(colour::kError, jobs::safe_to_show(*form.load_error));
  }
}

// The lock card's test fetch: an icon button, its label and the last
// fetch's error.
void fetch_control(LockCard& lock, Ui& ui) {
  const bool running = lock.fetch.running();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float icon = 15.0f, box = 22.0f;
  if (ImGui::InvisibleButton("##fetch", ImVec2(box, box)) && !running) {
    net::start_fetch(lock.fetch, lock.fetch_request());
  }
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                              colour::kWidgetHovered, 6.0f);
    ImGui::SetTooltip("%s", texts::kLockFetchHover.data());
  }
  ui.images.icon_at(ImGui::GetWindowDrawList(), "cloud-download",
                    ImVec2(start.x + (box - icon) * 0.5f, start.y + (box - icon) * 0.5f), icon,
                    running ? colour::kTextSecondary : colour::kWarning);
  ImGui::SameLine(0, 6);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (box - ui.fonts.at(11.0f)->FontSize) * 0.5f);
  label_sized(ui.fonts, 11.0f, colour::kWarning, running ? texts::kLockFetching : texts::kLockFetch);
  // A finished fetch fills the proof field or sets the error; while one runs
  // the window keeps redrawing so that the answer shows as soon as it comes.
  // The answer arrives after the label above was drawn: one more frame shows it.
  if (net::poll_fetch(lock.fetch, lock.proof_text)) ui.repaint.request_after(50);
  else if (running) ui.repaint.request_after(0);
  if (lock.fetch.error) wrapped_text(colour::kError, jobs::safe_to_show(*lock.fetch.error));
}

void command_line(Ui& ui, const char* id, const std::string& command) {
  // In narrow windows the command gets the card's whole width, below its button.
  const bool beside = ImGui::GetContentRegionAvail().x >= 420.0f;
  copy_button(ui, id, command);
  if (beside) ImGui::SameLine(0, 8);
  ImGui::PushFont(ui.fonts.mono);
  address_text(colour::kTextSecondary, command);
  ImGui::PopFont();
}

void lock_card(LockCard& lock, Ui& ui, bool locked) {
  card([&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    text_sized(ui.fonts, 15.0f, colour::kText,
               std::string(texts::kLockTitle) + jobs::safe_to_show(lock.id) + std::string(texts::kLockRound) +
                   std::to_string(lock.round),
               true);
    ImGui::TextUnformatted((std::string(texts::kLockPublication) + lock.publication).c_str());
    const char* when = (lock.available ? texts::kLockAvailable : texts::kLockPending).data();
    same_line_if_fits(ImGui::CalcTextSize(when).x);
    label_sized(ui.fonts, Fonts::kBodySize, lock.available ? colour::kSuccess : colour::kWarning, when);
    command_line(ui, "primary", lock.primary_command);
    command_line(ui, "secondary", lock.secondary_command);
    vertical_gap(4 + 6);
    wrapped_text(colour::kText, texts::kLockProofLabel);
    ImGui::BeginDisabled(locked);
    if (lock.available) fetch_control(lock, ui);
    vertical_gap(4 + 6);
    multiline_field("##proof", lock.proof_text, texts::kLockProofHint.data(), 72.0f);
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
  });
}

void password_input(OpenForm& form, Ui& ui) {
  password_field(ui, "open-password", form.password, form.show_password, texts::kOpenPasswordHint.data());
}

void output_input(OpenForm& form, Ui& ui) {
  const float browse_w = labelled_icon_button_width(texts::kBrowse);
  text_field(ui, "##output", form.output_path, texts::kOpenOutputHint.data(), "floppy-disk", 0,
             -(browse_w + ImGui::GetStyle().ItemSpacing.x));
  ImGui::SameLine();
  if (labelled_icon_button(ui, "attachment", std::string(texts::kBrowse) + "##output")) {
    // The dialog proposes a name; the folder is the dialog's own choice.
    const std::string current = std::filesystem::path(jobs::trim(form.output_path)).filename().string();
    ui.dialogs.save_file(DialogPurpose::OpenOutput, current, {});
  }
}

void password_and_output(OpenForm& form, Ui& ui) {
  if (auto chosen = ui.dialogs.take(DialogPurpose::OpenOutput)) form.output_path = *chosen;
  if (ImGui::GetContentRegionAvail().x >= kTwoColumnWidth &&
      ImGui::BeginTable("##password-output", 2, ImGuiTableFlags_SizingStretchProp)) {
    // The output field is the wider one: its hint and path are longer.
    ImGui::TableSetupColumn("password", ImGuiTableColumnFlags_WidthStretch, 0.42f);
    ImGui::TableSetupColumn("output", ImGuiTableColumnFlags_WidthStretch, 0.58f);
    // Labels and fields in rows of their own, so that both columns line up.
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(texts::kPassword.data());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(texts::kOpenSaveAs.data());
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    password_input(form, ui);
    ImGui::TableNextColumn();
    output_input(form, ui);
    ImGui::EndTable();
  } else {
    ImGui::TextUnformatted(texts::kPassword.data());
    password_input(form, ui);
    vertical_gap(10);
    ImGui::TextUnformatted(texts::kOpenSaveAs.data());
    output_input(form, ui);
  }
}

}  // namespace

void load_open_capsule(AppState& state) {
  // The running open keeps its cards and its spinner; its answer belongs to them.
  if (open_job_running(state)) return;
  load_capsule(state.open, jobs::current_unix_seconds());
}

void draw_open_screen(AppState& state, Ui& ui) {
  OpenForm& form = state.open;
  page_heading(ui.fonts, texts::kOpenHeading);
  paragraph(texts::kOpenIntro);
  vertical_gap(12);
  capsule_row(state, ui);

  // The running open took the proofs, the password and the output as they stand.
  const bool locked = open_job_running(state);
  if (!form.locks.empty()) {
    vertical_gap(10);
    if (form.policy) wrapped_text(colour::kText, policy_line(*form.policy));
    for (std::size_t i = 0; i < form.locks.size(); ++i) {
      if (i > 0) vertical_gap(8);
      ImGui::PushID(static_cast<int>(i));
      lock_card(form.locks[i], ui, locked);
      ImGui::PopID();
    }
  }

  vertical_gap(10);
  ImGui::BeginDisabled(locked);
  password_and_output(form, ui);
  ImGui::EndDisabled();

  vertical_gap(14);
  const bool enabled = can_open(form, !state.main_job.empty());
  if (primary_button(texts::kOpenButton, enabled, ImVec2(0, 44))) start_job(state, open_job_request(form));
  show_job_status(form.status, texts::kOpenRunning.data(), state.main_job.cancel.get(),
                  state.main_job.progress.get());
  // The answer comes below the fold in small windows: bring it into view.
  // A progress bar that comes in while the job runs moves the status's bottom as an answer does.
  const bool bar = form.status.state == JobStatus::State::Running &&
                   progress_bar_percent(state.main_job.progress.get()).has_value();
  reveal_on_change("##open-status", static_cast<int>(form.status.state) * 2 + (bar ? 1 : 0));
}

}  // namespace lateryn
