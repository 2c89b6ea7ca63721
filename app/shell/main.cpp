// lateryn-desktop: one borderless window and its frame loop.
//
// The loop sleeps in SDL_WaitEventTimeout and draws only after input, window
// events or a requested repaint (every 100 ms while a job runs), so an idle
// window costs no processor time.
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/state/history.hpp"
#include "jobs/core_dumps.hpp"
#include "app/shell/input_batch.hpp"
#include "app/widgets/look.hpp"
#include "app/platform/display_scale.hpp"
#include "app/platform/fonts.hpp"
#include "app/platform/wiping_toolkit_memory.hpp"
#include "app/shell/chrome.hpp"
#include "app/shell/shell.hpp"
#include "app/widgets/ui_context.hpp"
#include "app/state/ui_scale.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define LATERYN_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LATERYN_LEAK_CHECKED 1
#endif
#endif
#if LATERYN_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace lateryn {
namespace {

constexpr int kInitialWidth = 960, kInitialHeight = 680;
constexpr int kMinimumWidth = 620, kMinimumHeight = 480;
// Frames drawn after an event, so that hover and layout changes settle.
constexpr int kFramesAfterEvent = 2;

int fail(const char* what) {
  std::fprintf(stderr, "Error: %s\n", what);
  return 1;
}

// What a press at this point does: resize from an edge, move by the title
// bar, or reach the widgets (the title-bar buttons included).
struct HitTestState {
  SDL_HitTestResult last = SDL_HITTEST_NORMAL;
  SDL_Point last_point{};
  std::uint64_t last_drag_press = 0;
  SDL_Point last_drag_point{};
  bool input_blocked = false;
  float scale = 1.0f;  // pixels per point: the hit test sees pixels
};

SDL_HitTestResult hit_test(SDL_Window* window, const SDL_Point* p, void* data) {
  auto* state = static_cast<HitTestState*>(data);
  state->last_point = *p;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_HitTestResult result = SDL_HITTEST_NORMAL;
  const int border = static_cast<int>(std::lround(kResizeBorder * state->scale));
  if (!state->input_blocked) {
    const bool maximised = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    const bool top = p->y < border, bottom = p->y >= h - border;
    const bool left = p->x < border, right = p->x >= w - border;
    if (!maximised && (top || bottom || left || right)) {
      if (top && left) result = SDL_HITTEST_RESIZE_TOPLEFT;
      else if (top && right) result = SDL_HITTEST_RESIZE_TOPRIGHT;
      else if (bottom && left) result = SDL_HITTEST_RESIZE_BOTTOMLEFT;
      else if (bottom && right) result = SDL_HITTEST_RESIZE_BOTTOMRIGHT;
      else if (top) result = SDL_HITTEST_RESIZE_TOP;
      else if (bottom) result = SDL_HITTEST_RESIZE_BOTTOM;
      else if (left) result = SDL_HITTEST_RESIZE_LEFT;
      else result = SDL_HITTEST_RESIZE_RIGHT;
    } else if (!maximised && p->y < static_cast<int>(kTitleBarHeight * state->scale) &&
               p->x < w - static_cast<int>((kTitleButtonsRight + 3 * kTitleButtonWidth) * state->scale)) {
      result = SDL_HITTEST_DRAGGABLE;
    }
  }
  state->last = result;
  return result;
}

// The window system swallows presses on the draggable title bar, so double
// clicks there are recognised from the hit-test notifications. A maximised
// window is not moved: its title bar reaches the widgets, which see the
// double click themselves (title_bar.cpp).
void on_hit_test_press(HitTestState& hits, WindowControls& controls) {
  if (hits.last != SDL_HITTEST_DRAGGABLE) return;
  const std::uint64_t now = SDL_GetTicks64();
  const bool near = std::abs(hits.last_point.x - hits.last_drag_point.x) <= 6 &&
                    std::abs(hits.last_point.y - hits.last_drag_point.y) <= 6;
  if (hits.last_drag_press != 0 && now - hits.last_drag_press <= 400 && near) {
    controls.toggle_maximise();
    hits.last_drag_press = 0;
  } else {
    hits.last_drag_press = now;
    hits.last_drag_point = hits.last_point;
  }
}

// The toolkit numbers the buttons left, right, middle; SDL left, middle, right.
int toolkit_button(Uint8 sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return sdl_button - 1;  // the side buttons, X1 and X2
  }
}

// Whether the event may join the batch of the coming frame (InputBatch).
bool fits_batch(InputBatch& batch, const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return event.key.repeat != 0 || batch.take_key(event.key.keysym.scancode);
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return batch.take_mouse_button(toolkit_button(event.button.button), event.type == SDL_MOUSEBUTTONDOWN);
    default:
      return true;
  }
}

bool is_input_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN: case SDL_KEYUP: case SDL_TEXTINPUT: case SDL_TEXTEDITING: case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: case SDL_MOUSEWHEEL: case SDL_DROPFILE: case SDL_DROPTEXT:
      return true;
    default:
      return false;
  }
}

// A size in points as window pixels at this scale, within the display's usable area.
SDL_Point window_pixels(int width, int height, float scale) {
  SDL_Point size{static_cast<int>(std::lround(width * scale)), static_cast<int>(std::lround(height * scale))};
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    size.x = std::min(size.x, usable.w);
    size.y = std::min(size.y, usable.h);
  }
  return size;
}

int run(int argc, char** argv) {
  // WM_CLASS, so that the desktop entry matches the window.
  SDL_setenv("SDL_VIDEO_X11_WMCLASS", "lateryn-desktop", 1);
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Only real window systems: without a display SDL would otherwise fall back
  // to its invisible offscreen driver and the program would run unseen.
  if (SDL_getenv("SDL_VIDEODRIVER") == nullptr)
    SDL_SetHint(SDL_HINT_VIDEODRIVER, SDL_getenv("WAYLAND_DISPLAY") ? "x11,wayland" : "x11");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(SDL_GetError());
  // Sizes are points; on a scaled desktop (or by the choice in Settings) a
  // point takes more than one pixel, and the fonts are rasterised to match.
  const float desktop_scale = read_desktop_scale();
  float scale = ui_scale(load_settings().ui_scale_percent, desktop_scale);

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const SDL_Point initial = window_pixels(kInitialWidth, kInitialHeight, scale);
  SDL_Window* window = SDL_CreateWindow(
      "Lateryn Desktop", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, initial.x, initial.y,
      SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI |
          SDL_WINDOW_HIDDEN);  // shown once the first frame is drawn
  if (window == nullptr) {
    const int status = fail(SDL_GetError());
    SDL_Quit();
    return status;
  }
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (gl == nullptr) {
    const int status = fail(SDL_GetError());
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);  // vertical sync where the display offers it
  const SDL_Point minimum = window_pixels(kMinimumWidth, kMinimumHeight, scale);
  SDL_SetWindowMinimumSize(window, minimum.x, minimum.y);
  HitTestState hits;
  hits.scale = scale;
  SDL_SetWindowHitTest(window, hit_test, &hits);

  IMGUI_CHECKVERSION();
  wipe_toolkit_memory_on_release();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no saved toolkit state
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would wake the loop
  io.MouseDoubleClickTime = 0.4f;          // as for the title bar's double click in on_hit_test_press
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");
  apply_look(ImGui::GetStyle());

  int exit_status = 0;
  {
    std::future<EmojiGlyphs> typed_emoji = start_typed_emoji(scale);
    float typed_emoji_scale = scale;  // the scale the worker renders them for
    Ui ui{load_fonts(scale), {}, {}, WindowControls(window), {}, {}, desktop_scale};
    ui.images.load();
    AppState state = build_app_state(std::vector<std::string>(argv, argv + argc));

    int frames_due = kFramesAfterEvent;
    bool quit = false;
    std::optional<SDL_Event> deferred;
    InputBatch batch;
    while (!quit) {
      // Sleep until something happens, unless a frame is already due.
      int timeout = -1;
      if (frames_due > 0 || deferred) timeout = 0;
      else if (auto wait = ui.repaint.wait_time()) timeout = static_cast<int>(*wait);
      else if (ui.dialogs.busy()) timeout = 30;  // GTK needs pumping while its dialog is up
      SDL_Event event;
      bool got = false;
      if (deferred) {
        event = *deferred;
        deferred.reset();
        got = true;
      } else {
        got = timeout < 0 ? SDL_WaitEvent(&event) != 0 : SDL_WaitEventTimeout(&event, timeout) != 0;
      }
      batch.start();
      while (got) {
        if (!fits_batch(batch, event)) {
          deferred = event;
          break;
        }
        frames_due = kFramesAfterEvent;
        if (event.type == SDL_QUIT) quit = true;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_HIT_TEST)
          on_hit_test_press(hits, ui.window);
        if (event.type == SDL_DROPFILE) {
          if (!ui.dialogs.busy() && event.drop.file != nullptr) ui.dropped_files.emplace_back(event.drop.file);
          SDL_free(event.drop.file);
        } else if (!(ui.dialogs.busy() && is_input_event(event))) {
          ImGui_ImplSDL2_ProcessEvent(&event);
          if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
            // The backend reads the modifiers as they are after the whole
            // batch was pumped; the event's own state is the one that counts
            // (ctrl+c typed quickly would otherwise lose its ctrl).
            const Uint16 mod = event.key.keysym.mod;
            io.KeyCtrl = (mod & KMOD_CTRL) != 0;
            io.KeyShift = (mod & KMOD_SHIFT) != 0;
            io.KeyAlt = (mod & KMOD_ALT) != 0;
            io.KeySuper = (mod & KMOD_GUI) != 0;
          }
        }
        got = SDL_PollEvent(&event) != 0;
      }
      if (quit) break;
      ui.dialogs.pump();
      if (auto wait = ui.repaint.wait_time(); wait && *wait == 0) {
        ui.repaint.clear();
        frames_due = std::max(frames_due, 1);
      }
      if (const float wanted = ui_scale(state.settings.ui_scale_percent, desktop_scale); wanted != scale) {
        // Another scale chosen in Settings: the same window in points, new
        // glyphs at the new size (the typed emoji follow from their worker).
        const float previous = scale;
        scale = hits.scale = wanted;
        ui.fonts = load_fonts(scale);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        if (!typed_emoji.valid()) {
          typed_emoji = start_typed_emoji(scale);
          typed_emoji_scale = scale;
        }
        const SDL_Point least = window_pixels(kMinimumWidth, kMinimumHeight, scale);
        SDL_SetWindowMinimumSize(window, least.x, least.y);
        if (!ui.window.maximised()) {
          int w = 0, h = 0;
          SDL_GetWindowSize(window, &w, &h);
          const SDL_Point resized = window_pixels(static_cast<int>(std::lround(w / previous)),
                                                  static_cast<int>(std::lround(h / previous)), scale);
          SDL_SetWindowSize(window, resized.x, resized.y);
        }
        frames_due = std::max(frames_due, kFramesAfterEvent);
      }
      if (typed_emoji.valid()) {
        if (typed_emoji.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
          // Between frames: rebuild the atlas with the emoji and upload it
          // again; emoji made for a scale no longer in use are made anew.
          const EmojiGlyphs glyphs = typed_emoji.get();
          if (typed_emoji_scale == scale) {
            ui.fonts = load_fonts(scale, &glyphs);
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
            frames_due = std::max(frames_due, 1);
          } else {
            typed_emoji = start_typed_emoji(scale);
            typed_emoji_scale = scale;
            ui.repaint.request_after(100);
          }
        } else {
          ui.repaint.request_after(100);
        }
      }
      if (frames_due == 0) continue;
      --frames_due;
      if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) continue;
      if (ui.window.close_requested()) break;

      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      // The backend derives the pointer from the global position minus the
      // window position, which some window managers report late or offset;
      // SDL's own window-relative position is exact.
      if (SDL_GetMouseFocus() == window) {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
      }
      frame_in_points(scale);
      // The buttons as the events of this frame left them, not as SDL holds
      // them after pumping events that belong to later frames.
      const Uint32 held = SDL_GetMouseState(nullptr, nullptr);
      for (const Uint8 button : {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1, SDL_BUTTON_X2})
        batch.follow_system(toolkit_button(button), (held & SDL_BUTTON(button)) != 0);
      for (int i = 0; i < InputBatch::kMouseButtons; ++i) io.MouseDown[i] = batch.mouse_down()[static_cast<std::size_t>(i)];
      hits.input_blocked = ui.dialogs.busy();
      if (ui.dialogs.busy()) {
        // While a native dialog is up the window ignores its own input.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        for (bool& down : io.MouseDown) down = false;
      }
      ImGui::NewFrame();
      run_frame(state, ui);
      ImGui::Render();
      snap_bitmaps_to_pixels(ImGui::GetDrawData());
      ui.dropped_files.clear();

      glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
                 static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
      glClearColor(0x0B / 255.0f, 0x0C / 255.0f, 0x10 / 255.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      SDL_GL_SwapWindow(window);
      if (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) SDL_ShowWindow(window);
      if (ui.window.close_requested()) quit = true;
    }
    // Running jobs are abandoned with the process; nothing is saved on exit.
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
#if LATERYN_LEAK_CHECKED
  // Checked here, while the graphics driver is still loaded: it lets go of
  // its own memory only when it is unloaded at exit, after the usual check.
  __lsan_do_leak_check();
#endif
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return exit_status;
}

}  // namespace
}  // namespace lateryn

int main(int argc, char** argv) {
  lateryn::jobs::keep_memory_out_of_core_dumps();
  return lateryn::run(argc, argv);
}
