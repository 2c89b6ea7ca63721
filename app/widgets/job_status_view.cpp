#include "app/widgets/job_status_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include "jobs/display_text.hpp"
#include "app/widgets/look.hpp"
#include "jobs/texts.hpp"

namespace lateryn {
namespace {


// A three-quarter ring that turns with the clock; the frame loop repaints
// every 100 ms while a job runs.
void spinner(float radius, ImU32 tint) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float size = radius * 2.0f + 2.0f;
  ImGui::Dummy(ImVec2(size, ImGui::GetTextLineHeight()));
  const ImVec2 centre(pos.x + size * 0.5f, pos.y + ImGui::GetTextLineHeight() * 0.5f);
  const float start = static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 2.0 * IM_PI));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(centre, radius, start, start + IM_PI * 1.5f, 24);
  dl->PathStroke(tint, 0, 2.0f);
}

void coloured_text(ImU32 colour_, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour_);
  // Job texts quote capsule strings (lock ids, metadata).
  paragraph(jobs::safe_to_show(text));
  ImGui::PopStyleColor();
}

// The whole width of the region, gold on the widget fill, the percent beside
// the filled part.
void progress_bar(int percent) {
  char overlay[16];
  std::snprintf(overlay, sizeof overlay, "%d %%", percent);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, colour::kAccent);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, colour::kWidget);
  ImGui::PushStyleColor(ImGuiCol_Border, colour::kBorder);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::ProgressBar(static_cast<float>(percent) / 100.0f, ImVec2(-FLT_MIN, ImGui::GetFontSize() + 8.0f), overlay);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
}

}  // namespace

void show_running_job(const char* running_text, CancelFlag* cancel, const jobs::JobProgress* progress) {
  spinner(7.0f, colour::kAccent);
  ImGui::SameLine(0, 8);
  ImGui::TextUnformatted(running_text);
  if (cancel != nullptr) {
    ImGui::SameLine(0, 12);
    // Pressed once, it stays disabled until the job answers (soon).
    if (secondary_button(texts::kJobCancel, !cancel_requested(cancel))) cancel->store(true);
  }
  if (const std::optional<int> percent = progress_bar_percent(progress)) {
    vertical_gap(6);
    progress_bar(*percent);
  }
}

void show_job_status(const JobStatus& status, const char* running_text, CancelFlag* cancel,
                     const jobs::JobProgress* progress) {
  if (status.state == JobStatus::State::Idle) return;
  vertical_gap(10);
  switch (status.state) {
    case JobStatus::State::Running: show_running_job(running_text, cancel, progress); break;
    case JobStatus::State::Succeeded: coloured_text(colour::kSuccess, status.text); break;
    case JobStatus::State::Failed: coloured_text(colour::kError, status.text); break;
    case JobStatus::State::Idle: break;
  }
}

}  // namespace lateryn
