// The verify screen: the path row, "🛡  Проверить", and the last run's
// summary, check grid, warnings, errors and verdict. A run reads the whole
// container and its payload.bin, so it goes to a worker (verify_job) and the
// page shows its progress and a cancel button meanwhile.
#include <imgui.h>

#include <string>
#include <variant>

#include "jobs/display_text.hpp"
#include "jobs/jobs.hpp"
#include "jobs/texts.hpp"
#include "jobs/unlock_text.hpp"
#include "app/state/verify_job.hpp"
#include "app/widgets/job_status_view.hpp"
#include "app/widgets/look.hpp"
#include "app/screens/screens.hpp"
#include "app/widgets/screen_widgets.hpp"
#include "app/widgets/text_field.hpp"

namespace lateryn {
namespace {

// Draws the page anew each frame from VerifyForm. draw_verify_screen puts path_row first, then a
// running job's progress or the stored outcome, which is either an error text or a VerifyReport.
// report_view lays out a report with unlock_row and check_grid, and renew_offer may add a button
// below it. No results are computed here: run_frame polls the verification and the renewal before
// the page is drawn.
struct StatusCell {
  const char* text;
  ImU32 colour;
};

// Skipped leaves the switch for the neutral text at the end, and so would a value with no case of
// its own; nothing unrecognised can read as a pass.
StatusCell status_cell(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return {"✓ pass", colour::kSuccess};
    case CheckStatus::Fail: return {"✗ FAIL", colour::kError};
    case CheckStatus::Skipped: break;
  }
  return {"— skipped", colour::kTextSecondary};
}

// Unlike status_cell, the fallback here is the failing cell, so a status with no case of its own
// shows as FAIL.
StatusCell container_cell(jobs::ContainerStatus status) {
  switch (status) {
    case jobs::ContainerStatus::Pass: return {"✓ pass", colour::kSuccess};
    case jobs::ContainerStatus::Warn: return {"⚠ warn", colour::kWarning};
    case jobs::ContainerStatus::Fail: break;
  }
  return {"✗ FAIL", colour::kError};
}

// The dialog's answer is taken before the field is drawn, so a chosen path appears in the same
// frame. With no answer waiting, the typed path stays.
void path_row(VerifyForm& form, Ui& ui) {
  if (auto chosen = ui.dialogs.take(DialogPurpose::VerifyCapsule)) form.capsule_path = *chosen;
  bool run = false;
  card([&] {
    // The field goes below the button when beside it it would be too short for a path.
    const bool beside = ImGui::GetContentRegionAvail().x - labelled_icon_button_width(texts::kBrowse) >= 240.0f;
    if (labelled_icon_button(ui, "attachment", texts::kBrowse)) ui.dialogs.open_file(DialogPurpose::VerifyCapsule);
    // With 400 points free and a 150-point button, 250 remain and the field stays on this line;
    // with a 170-point button only 230 remain and it wraps below.
    if (beside) ImGui::SameLine();
    text_field(ui, "##verify-path", form.capsule_path, texts::kCapsulePathHint.data(), "shield-check");
    vertical_gap(8);
    run = primary_button(texts::kVerifyButton, verify_button_enabled(form));
  });
  // Started only after the card has closed, but before draw_verify_screen looks at form.job, so a
  // job running by then shows its progress in this same frame.
  if (run) start_verification(form, jobs::current_unix_seconds());
}

// Each piece is measured before it is drawn and joins the line only if it fits, so a narrow page
// breaks between pieces. The date and round strings are locals because their c_str() must outlive
// both the measuring and the drawing.
void unlock_row(const jobs::UnlockMoment& unlock) {
  ImGui::TextUnformatted(texts::kVerifyUnlockDate.data());
  const std::string date = unlock.publication + " UTC";
  same_line_if_fits(ImGui::CalcTextSize(date.c_str()).x);
  ImGui::TextUnformatted(date.c_str());
  const std::string round = "· round " + std::to_string(unlock.round) + " ·";
  same_line_if_fits(ImGui::CalcTextSize(round.c_str()).x);
  ImGui::TextUnformatted(round.c_str());
  const char* state = (unlock.available ? texts::kUnlockAvailable : texts::kUnlockNotYet).data();
  same_line_if_fits(ImGui::CalcTextSize(state).x);
  wrapped_text(unlock.available ? colour::kSuccess : colour::kWarning, state);
}

void check_grid(const jobs::VerificationRun& run, const VerifyReport& report) {
  // The toolkit wants EndTable only when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("##checks", 2, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) return;
  ImGui::TableSetupColumn("check", ImGuiTableColumnFlags_WidthFixed, 170.0f);
  ImGui::TableSetupColumn("status", ImGuiTableColumnFlags_WidthStretch);
  for (std::size_t i = 0; i < kVerifyCheckCount; ++i) {
    // The index is cast straight to the enum, so the checks must be numbered from 0 without gaps
    // up to kVerifyCheckCount - 1.
    const auto check = static_cast<VerifyCheck>(i);
    const StatusCell cell = status_cell(report.status(check));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    wrapped_text(colour::kTextSecondary, jobs::check_label(check));
    ImGui::TableNextColumn();
    wrapped_text(cell.colour, cell.text);
    // "Signed" is only worth something together with by whom.
    if (check == VerifyCheck::CreatorSignature && report.creator_key)
      wrapped_text(colour::kTextSecondary, std::string(texts::kCreatorKeyPrefix) + *report.creator_key);
  }
  // The container around the capsule, when there is one, has a row of its own.
  if (run.container) {
    const StatusCell cell = container_cell(run.container->status);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    wrapped_text(colour::kTextSecondary, texts::kContainerLabel);
    ImGui::TableNextColumn();
    wrapped_text(cell.colour, cell.text);
  }
  ImGui::EndTable();
}

// The capsule's own findings precede the container's within the warnings and again within the
// errors, and the verdict closes the card.
void report_view(const jobs::VerificationRun& run, const VerifyReport& report, Ui& ui) {
  card([&] {
    if (run.capsule_hash) {
      label_sized(ui.fonts, 11.0f, colour::kTextSecondary, "identity");
      ImGui::PushFont(ui.fonts.mono);
      wrapped_text(colour::kText, jobs::safe_to_show(*run.capsule_hash));
      ImGui::PopFont();
      vertical_gap(8);
    }
    if (run.unlock) {
      unlock_row(*run.unlock);
      vertical_gap(4);
    }
    wrapped_text(colour::kTextSecondary,
                 run.has_meta_enc
                     ? texts::kMetadataEncrypted
                     : texts::kNoMetadata);
    vertical_gap(8);
    check_grid(run, report);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
    // Report messages quote the capsule's own strings.
    const auto line = [](const std::string& text) { return jobs::safe_to_show(text, jobs::EscapeStyle::Line); };
    // Only the quoted message is escaped; the wording that report_warning and container_message
    // put around it is added afterwards.
    for (const std::string& warning : report.warnings) wrapped_text(colour::kWarning, texts::report_warning(line(warning)));
    if (run.container) {
      for (const std::string& warning : run.container->warnings)
        wrapped_text(colour::kWarning, texts::report_warning(texts::container_message(line(warning))));
    }
    for (const std::string& error : report.errors) wrapped_text(colour::kError, texts::report_error(line(error)));
    if (run.container) {
      for (const std::string& error : run.container->errors)
        wrapped_text(colour::kError, texts::report_error(texts::container_message(line(error))));
    }
    vertical_gap(8);  // measured against the 4-point spacing of the lines above
    ImGui::PopStyleVar();
    // Colour and text both come from the whole run, not from the report alone.
    wrapped_text(run.valid() ? colour::kSuccess : colour::kError, jobs::verdict_text(run));
  });
}

// A genuine page of an earlier release can be replaced by today's around the same capsule.
void renew_offer(VerifyForm& form) {
  if (!form.result->container || !form.result->container->page_outdated) return;
  vertical_gap(12);
  paragraph(texts::kRenewNote);
  vertical_gap(8);
  if (secondary_button(texts::kRenewButton)) start_renewal(form);
}

}  // namespace

// Leaves capsule_path alone: route_dropped_file sets the new path first and then calls this, so
// the old file's report doesn't stand under the new name.
void discard_verify_report(VerifyForm& form) {
  abandon_verification(form);
  form.result.reset();
  form.renew_result.reset();
}

void draw_verify_screen(AppState& state, Ui& ui) {
  VerifyForm& form = state.verify;
  page_heading(ui.fonts, texts::kVerifyHeading);
  paragraph(texts::kVerifyIntro);
  vertical_gap(12);
  path_row(form, ui);
  // Returning here keeps the old report and its renew button off the page, so a second renewal
  // can't be started from it meanwhile.
  if (form.renew.running()) {
    vertical_gap(12);
    show_running_job(texts::kRenewRunning.data(), form.renew.cancel.get(), form.renew.progress.get());
    return;
  }
  // Drawn ahead of the verification's progress and report, so the renewal's outcome stays visible
  // above both.
  if (form.renew_result) {
    vertical_gap(12);
    wrapped_text(form.renew_result->ok ? colour::kSuccess : colour::kError, jobs::safe_to_show(form.renew_result->text));
  }
  if (form.job.running()) {
    vertical_gap(12);
    show_running_job(texts::kVerifyRunning.data(), form.job.cancel.get(), form.job.progress.get());
    return;
  }
  if (!form.result) return;
  vertical_gap(12);
  // A cancelled run arrives as an error text too and is told apart by comparing it with
  // kOperationCancelled, so the job must deliver exactly that text.
  if (const auto* error = std::get_if<std::string>(&form.result->outcome)) {
    // A stop the user asked for is no fault of the capsule.
    if (*error == texts::kOperationCancelled) wrapped_text(colour::kTextSecondary, *error);
    else wrapped_text(colour::kError, texts::verification_failed(jobs::safe_to_show(*error)));
  } else {
    // std::get throws if the outcome holds anything but a VerifyReport; a further kind of outcome
    // would need its own branch before this one.
    report_view(*form.result, std::get<VerifyReport>(form.result->outcome), ui);
    renew_offer(form);
  }
}

}  // namespace lateryn
