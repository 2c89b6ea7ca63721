#include "app/shell/shell.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>

#include "app/widgets/look.hpp"
#include "app/state/main_job.hpp"
#include "app/state/verify_job.hpp"
#include "net/delivery_demo.hpp"
#include "app/state/open_form.hpp"
#include "app/state/seal_form.hpp"
#include "app/screens/screens.hpp"
#include "app/shell/chrome.hpp"
#include "jobs/system_info.hpp"

namespace lateryn {
namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoResize;

constexpr ImGuiWindowFlags kFixedPanel = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// A fixed panel: an undecorated window with its own fill and inner margin.
template <class Draw>
void panel(const char* name, ImVec2 pos, ImVec2 size, ImU32 fill, ImVec2 margin, ImGuiWindowFlags extra,
           Draw&& draw) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
  ImGui::Begin(name, nullptr, kPanelFlags | extra);
  // Anti-aliased edges one pixel wide, not one point, so that they stay crisp when scaled.
  ImGui::GetWindowDrawList()->_FringeScale = 1.0f / ImGui::GetIO().DisplayFramebufferScale.x;
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  draw();
  ImGui::End();
}

float status_bar_height(const Ui& ui) {
  // Inner margin 10 above and below one row of 11-point text.
  return std::max(20.0f, 10.0f + ui.fonts.at(11.0f)->FontSize + 10.0f);
}

FrameObserver frame_observer = nullptr;

}  // namespace

void set_frame_observer(FrameObserver observer) { frame_observer = observer; }

AppState build_app_state(const std::vector<std::string>& arguments) {
  AppState state;
  state.seal.owner = jobs::user_name();
  state.recent = load_recent();
  state.settings = load_settings();
  state.section = Section::Seal;
  if (arguments.size() > 1) {
    std::error_code ec;
    // is_regular_file follows symbolic links; directories do not count.
    if (std::filesystem::is_regular_file(arguments[1], ec)) {
      state.open.capsule_path = arguments[1];
      load_open_capsule(state);
      state.section = Section::Open;
    }
  }
  return state;
}

void route_dropped_file(AppState& state, const std::string& path) {
  // A form whose job is running keeps the fields the job was started from.
  switch (state.section) {
    case Section::Seal:
      if (seal_job_running(state)) break;
      state.seal.input_path = path;
      derive_default_output(state.seal);
      break;
    case Section::Verify:
      state.verify.capsule_path = path;
      discard_verify_report(state.verify);
      break;
    case Section::Open:
      if (open_job_running(state)) break;
      state.open.capsule_path = path;
      load_open_capsule(state);
      break;
    default:
      break;
  }
}

int edge_cursor(float x, float y, float width, float height) {
  if (x < 0 || y < 0 || x >= width || y >= height) return ImGuiMouseCursor_None;
  const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  if ((top && left) || (bottom && right)) return ImGuiMouseCursor_ResizeNWSE;
  if ((top && right) || (bottom && left)) return ImGuiMouseCursor_ResizeNESW;
  if (top || bottom) return ImGuiMouseCursor_ResizeNS;
  if (left || right) return ImGuiMouseCursor_ResizeEW;
  return ImGuiMouseCursor_None;
}

void run_frame(AppState& state, Ui& ui) {
  // 1. Main job slot; 2. the delivery slot; the verify screen's run.
  const bool job_was_running = !state.main_job.empty(), round_was_running = state.delivery.running;
  poll_main_job(state, ui);
  if (net::poll_delivery(state.delivery)) ui.repaint.request_after(120);
  const bool renewal_ended = poll_renewal(state.verify, jobs::current_unix_seconds());
  const bool verification_ended = poll_verification(state.verify) || renewal_ended;
  // An answer changes the page's height; a second frame lets the layout, the
  // scroll bar and the scroll to the answer settle.
  if ((job_was_running && state.main_job.empty()) || (round_was_running && !state.delivery.running) ||
      verification_ended)
    ui.repaint.request_after(0);

  ui.dialogs.set_remember_recent(state.settings.remember_recent);

  // 3. Dropped files: the first one only.
  if (!ui.dropped_files.empty()) route_dropped_file(state, ui.dropped_files.front());

  // 4. Edge resizing. The window system performs the resize itself (see the
  // hit test in main); here the pointer shows what a press would do.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 size = viewport->Size;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const int cursor = ui.window.maximised() ? ImGuiMouseCursor_None : edge_cursor(mouse.x, mouse.y, size.x, size.y);

  // 5–8. Panels: top, bottom, left, centre.
  const float status_height = status_bar_height(ui);
  panel("##title", ImVec2(0, 0), ImVec2(size.x, kTitleBarHeight), colour::kPanel, ImVec2(0, 0), kFixedPanel,
        [&] { draw_title_bar(state, ui); });
  panel("##status", ImVec2(0, size.y - status_height), ImVec2(size.x, status_height), colour::kWindow,
        ImVec2(20, 10), kFixedPanel, [&] { draw_status_bar(ui); });
  const float middle_height = std::max(0.0f, size.y - kTitleBarHeight - status_height);
  // In a short window the column scrolls rather than hiding its last rows.
  panel("##navigation", ImVec2(0, kTitleBarHeight), ImVec2(kNavigationWidth, middle_height), colour::kPanel,
        ImVec2(14, 18), 0, [&] { draw_navigation(state, ui); });
  // One scrolling window per section, so that each page keeps its own scroll
  // position and content height; a page coming back into view resumes where
  // its record says (the top after a hand-off).
  static constexpr const char* kPageWindows[kSectionCount] = {"##page-seal",     "##page-verify", "##page-open",
                                                              "##page-delivery", "##page-recent", "##page-settings",
                                                              "##page-about"};
  const Section shown = state.section;
  PageScroll& scroll = state.page_scroll[static_cast<std::size_t>(shown)];
  if (state.page_shown != shown) ImGui::SetNextWindowScroll(ImVec2(0.0f, scroll.y));
  panel(kPageWindows[static_cast<std::size_t>(shown)], ImVec2(kNavigationWidth, kTitleBarHeight),
        ImVec2(size.x - kNavigationWidth, middle_height), colour::kWindow, ImVec2(28, 24),
        ImGuiWindowFlags_AlwaysUseWindowPadding, [&] {
          switch (shown) {
            case Section::Seal: draw_seal_screen(state, ui); break;
            case Section::Verify: draw_verify_screen(state, ui); break;
            case Section::Open: draw_open_screen(state, ui); break;
            case Section::Delivery: draw_delivery_screen(state, ui); break;
            case Section::Recent: draw_recent_screen(state, ui); break;
            case Section::Settings: draw_settings_screen(state, ui); break;
            case Section::About: draw_about_screen(ui); break;
          }
          // Room below the last card, so that it does not touch the status bar.
          ImGui::Dummy(ImVec2(0, 4));
          scroll = {ImGui::GetScrollY(), ImGui::GetScrollMaxY()};
        });
  state.page_shown = shown;

  if (cursor != ImGuiMouseCursor_None) ImGui::SetMouseCursor(cursor);
  // A job or round started by this frame's page has not been polled yet:
  // without these the loop could go to sleep until the next input event.
  // The progress bars move with the same beat.
  if (!state.main_job.empty() || state.verify.job.running()) ui.repaint.request_after(100);
  if (state.delivery.running) ui.repaint.request_after(120);
  if (frame_observer != nullptr) frame_observer(state);
}

void poll_main_job(AppState& state, Ui& ui) {
  if (state.main_job.empty()) return;
  auto result = take_job_result(state.main_job);
  if (!result) {
    ui.repaint.request_after(100);
    return;
  }
  const JobOrigin origin = std::move(state.main_job.origin);
  finish_main_job(state, state.main_job.kind, std::move(*result), origin, std::chrono::system_clock::now());
}

}  // namespace lateryn
