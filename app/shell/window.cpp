#include "app/shell/window.hpp"

#include <SDL2/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/platform/display_scale.hpp"
#include "app/platform/wiping_toolkit_memory.hpp"
#include "app/shell/chrome.hpp"
#include "app/state/ui_scale.hpp"
#include "app/widgets/look.hpp"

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

void report(const char* what) { std::fprintf(stderr, "Error: %s\n", what); }

SDL_HitTestResult hit_test(SDL_Window* window, const SDL_Point* p, void* data) {
  auto* state = static_cast<Window::HitTests*>(data);
  state->last_point = *p;
#ifdef _WIN32
  // Windows asks on every pointer move as well: a press is the left button
  // going down since the last time it asked.
  const bool left_down = (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
  state->pressed = left_down && !state->left_was_down;
  state->left_was_down = left_down;
#else
  // X11 reports a hit test to the program only for a press.
  state->pressed = true;
#endif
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

}  // namespace

std::unique_ptr<Window> Window::open(std::optional<int> chosen_scale_percent) {
  std::unique_ptr<Window> self(new Window);
  // WM_CLASS, so that the desktop entry matches the window.
  SDL_setenv("SDL_VIDEO_X11_WMCLASS", "lateryn-desktop", 1);
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
#ifdef _WIN32
  // Sharp text on scaled displays: the window counts in pixels and the
  // program scales itself, as on X11, instead of Windows stretching a bitmap.
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "system");
  // Without a sizing frame (WS_THICKFRAME) Windows ignores the hit test's
  // resize answers; SDL keeps the frame out of sight all the same.
  SDL_SetHint("SDL_BORDERLESS_RESIZABLE_STYLE", "1");
#else
  // Only real window systems: without a display SDL would otherwise fall back
  // to its invisible offscreen driver and the program would run unseen.
  if (SDL_getenv("SDL_VIDEODRIVER") == nullptr)
    SDL_SetHint(SDL_HINT_VIDEODRIVER, SDL_getenv("WAYLAND_DISPLAY") ? "x11,wayland" : "x11");
#endif
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    report(SDL_GetError());
    return nullptr;
  }
  self->video_ = true;
  // Sizes are points; on a scaled desktop (or by the choice in Settings) a
  // point takes more than one pixel, and the fonts are rasterised to match.
  self->desktop_scale_ = read_desktop_scale();
  const float scale = ui_scale(chosen_scale_percent, self->desktop_scale_);

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const SDL_Point initial = window_pixels(kInitialWidth, kInitialHeight, scale);
  self->window_ = SDL_CreateWindow(
      "Lateryn Desktop", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, initial.x, initial.y,
      SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI |
          SDL_WINDOW_HIDDEN);  // shown once the first frame is drawn
  if (self->window_ == nullptr) {
    report(SDL_GetError());
    return nullptr;
  }
  self->gl_ = SDL_GL_CreateContext(self->window_);
  if (self->gl_ == nullptr) {
    report(SDL_GetError());
    return nullptr;
  }
  SDL_GL_MakeCurrent(self->window_, self->gl_);
  SDL_GL_SetSwapInterval(1);  // vertical sync where the display offers it
  const SDL_Point minimum = window_pixels(kMinimumWidth, kMinimumHeight, scale);
  SDL_SetWindowMinimumSize(self->window_, minimum.x, minimum.y);
  self->hits_.scale = scale;
  SDL_SetWindowHitTest(self->window_, hit_test, &self->hits_);

  IMGUI_CHECKVERSION();
  wipe_toolkit_memory_on_release();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no saved toolkit state
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would wake the loop
  io.MouseDoubleClickTime = 0.4f;          // as for the title bar's double click in on_hit_test_press
  ImGui_ImplSDL2_InitForOpenGL(self->window_, self->gl_);
  ImGui_ImplOpenGL3_Init("#version 130");
  apply_look(ImGui::GetStyle());
  self->toolkit_ = true;
  return self;
}

Window::~Window() {
  if (toolkit_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
#if LATERYN_LEAK_CHECKED
    // Checked here, while the graphics driver is still loaded: it lets go of
    // its own memory only when it is unloaded at exit, after the usual check.
    __lsan_do_leak_check();
#endif
  }
  if (gl_ != nullptr) SDL_GL_DeleteContext(gl_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (video_) SDL_Quit();
}

void Window::rescale(float scale, bool maximised) {
  const float previous = hits_.scale;
  hits_.scale = scale;
  const SDL_Point least = window_pixels(kMinimumWidth, kMinimumHeight, scale);
  SDL_SetWindowMinimumSize(window_, least.x, least.y);
  if (!maximised) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    const SDL_Point resized = window_pixels(static_cast<int>(std::lround(w / previous)),
                                            static_cast<int>(std::lround(h / previous)), scale);
    SDL_SetWindowSize(window_, resized.x, resized.y);
  }
}

void Window::upload_fonts() {
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

// The window system swallows presses on the draggable title bar, so double
// clicks there are recognised from the hit-test notifications. A maximised
// window is not moved: its title bar reaches the widgets, which see the
// double click themselves (title_bar.cpp).
void Window::on_hit_test_press(WindowControls& controls) {
  if (hits_.last != SDL_HITTEST_DRAGGABLE || !hits_.pressed) return;
  hits_.pressed = false;
  const std::uint64_t now = SDL_GetTicks64();
  const bool close_by = std::abs(hits_.last_point.x - hits_.last_drag_point.x) <= 6 &&
                    std::abs(hits_.last_point.y - hits_.last_drag_point.y) <= 6;
  if (hits_.last_drag_press != 0 && now - hits_.last_drag_press <= 400 && close_by) {
    controls.toggle_maximise();
    hits_.last_drag_press = 0;
  } else {
    hits_.last_drag_press = now;
    hits_.last_drag_point = hits_.last_point;
  }
}

void Window::begin_frame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  // The backend derives the pointer from the global position minus the
  // window position, which some window managers report late or offset;
  // SDL's own window-relative position is exact.
  if (SDL_GetMouseFocus() == window_) {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    ImGui::GetIO().MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }
  frame_in_points(hits_.scale);
}

void Window::present() {
  ImGui::Render();
  snap_bitmaps_to_pixels(ImGui::GetDrawData());
  const ImGuiIO& io = ImGui::GetIO();
  glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
             static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
  glClearColor(0x0B / 255.0f, 0x0C / 255.0f, 0x10 / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window_);
  if (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) SDL_ShowWindow(window_);
}

}  // namespace lateryn
