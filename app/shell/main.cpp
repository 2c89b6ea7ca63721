// lateryn-desktop: one borderless window and its frame loop.
//
// The loop sleeps in the event pump and draws only after input, window
// events or a requested repaint (every 100 ms while a job runs), so an idle
// window costs no processor time.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/fonts.hpp"
#include "app/platform/program_arguments.hpp"
#include "app/shell/event_pump.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/window.hpp"
#include "app/state/history.hpp"
#include "app/state/ui_scale.hpp"
#include "app/widgets/ui_context.hpp"
#include "jobs/core_dumps.hpp"
#include "jobs/pending_files.hpp"

namespace lateryn {
namespace {

// Frames drawn after an event, so that hover and layout changes settle.
constexpr int kFramesAfterEvent = 2;

// The emoji people type, rendered on a worker for one scale; the atlas takes
// them between frames once they are ready.
class TypedEmoji {
 public:
  explicit TypedEmoji(float scale) : glyphs_(start_typed_emoji(scale)), scale_(scale) {}

  // Another scale: a worker still running finishes first and is then
  // started anew (see take).
  void rescale(float scale) {
    if (glyphs_.valid()) return;
    glyphs_ = start_typed_emoji(scale);
    scale_ = scale;
  }

  // Whether the atlas was rebuilt with the emoji for this scale; while they
  // are on their way, asks for a look again in 100 ms.
  bool take(float scale, Window& window, Ui& ui) {
    if (!glyphs_.valid()) return false;
    if (glyphs_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ui.repaint.request_after(100);
      return false;
    }
    const EmojiGlyphs glyphs = glyphs_.get();
    if (scale_ != scale) {  // made for a scale no longer in use
      glyphs_ = start_typed_emoji(scale);
      scale_ = scale;
      ui.repaint.request_after(100);
      return false;
    }
    ui.fonts = load_fonts(scale, &glyphs);
    window.upload_fonts();
    return true;
  }

 private:
  std::future<EmojiGlyphs> glyphs_;
  float scale_;  // the scale the worker renders them for
};

// Another scale chosen in Settings: the same window in points, new glyphs at
// the new size (the typed emoji follow from their worker). Whether it changed.
bool follow_scale(const AppState& state, Window& window, Ui& ui, TypedEmoji& emoji) {
  const float wanted = ui_scale(state.settings.ui_scale_percent, window.desktop_scale());
  if (wanted == window.scale()) return false;
  window.rescale(wanted, ui.window.maximised());
  ui.fonts = load_fonts(wanted);
  window.upload_fonts();
  emoji.rescale(wanted);
  return true;
}

// One frame: the toolkit's input, the screens, and the picture on screen.
void draw_frame(AppState& state, Window& window, EventPump& pump, Ui& ui) {
  window.begin_frame();
  pump.settle_buttons(ui.dialogs.busy());
  window.block_input(ui.dialogs.busy());
  ImGui::NewFrame();
  run_frame(state, ui);
  window.present();
  ui.dropped_files.clear();
}

int run(int argc, char** argv) {
  const std::unique_ptr<Window> window = Window::open(load_settings().ui_scale_percent);
  if (!window) return 1;
  // After the toolkit has set up its own handlers, which still run after ours.
  jobs::remove_pending_files_on_interrupt();
  // Everything below holds fonts and textures of the window's contexts and
  // goes before them.
  TypedEmoji emoji(window->scale());
  Ui ui{load_fonts(window->scale()), {}, {}, WindowControls(window->sdl()), {}, {}, window->desktop_scale()};
  ui.images.load();
  AppState state = build_app_state(program_arguments(argc, argv));
  EventPump pump;

  int frames_due = kFramesAfterEvent;
  while (true) {
    const EventPump::Pumped pumped = pump.pump(frames_due > 0, *window, ui);
    if (pumped.events) frames_due = kFramesAfterEvent;
    if (pumped.quit) break;
    ui.dialogs.pump();
    if (auto wait = ui.repaint.wait_time(); wait && *wait == 0) {
      ui.repaint.clear();
      frames_due = std::max(frames_due, 1);
    }
    if (follow_scale(state, *window, ui, emoji)) frames_due = std::max(frames_due, kFramesAfterEvent);
    if (emoji.take(window->scale(), *window, ui)) frames_due = std::max(frames_due, 1);
    if (frames_due == 0) continue;
    --frames_due;
    if (window->minimised()) continue;
    if (ui.window.close_requested()) break;
    draw_frame(state, *window, pump, ui);
    if (ui.window.close_requested()) break;
  }
  // Running jobs are abandoned with the process, and the files they were
  // writing go first; nothing is saved on exit.
  jobs::remove_pending_files();
  return 0;
}

}  // namespace
}  // namespace lateryn

int main(int argc, char** argv) {
  lateryn::jobs::keep_memory_out_of_core_dumps();
  return lateryn::run(argc, argv);
}
