#pragma once
// The program's one window and what lives exactly as long as it: SDL's video
// subsystem, the borderless window, its OpenGL context and the toolkit's
// context with its two backends. They are made together and released in the
// reverse order, after everything that holds their textures.

#include <SDL2/SDL.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/platform/window_controls.hpp"

namespace lateryn {

class Window {
 public:
  // Opens the window, hidden until its first frame is shown, at the scale
  // chosen in Settings or else the desktop's. When SDL cannot, prints why
  // and gives nothing.
  static std::unique_ptr<Window> open(std::optional<int> chosen_scale_percent);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  SDL_Window* sdl() const { return window_; }
  bool minimised() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }
  // Pixels per point: the scale in use, and what the desktop asks for.
  float scale() const { return hits_.scale; }
  float desktop_scale() const { return desktop_scale_; }

  // Another scale chosen: the same window in points, new minimum size.
  void rescale(float scale, bool maximised);
  // The renderer's copy of the font atlas, after the atlas was rebuilt.
  void upload_fonts();

  // SDL reported a press that its hit test saw (SDL_WINDOWEVENT_HIT_TEST).
  void on_hit_test_press(WindowControls& controls);
  // While a native dialog is up the window neither moves nor resizes.
  void block_input(bool blocked) { hits_.input_blocked = blocked; }

  // The toolkit's new frame in points, with the pointer where SDL has it.
  void begin_frame();
  // Renders the toolkit's frame and shows it (the window too, the first time).
  void present();

  // What a press at a point does: resize from an edge, move by the title
  // bar, or reach the widgets (the title-bar buttons included).
  struct HitTests {
    SDL_HitTestResult last = SDL_HITTEST_NORMAL;
    SDL_Point last_point{};
    std::uint64_t last_drag_press = 0;
    SDL_Point last_drag_point{};
    // Whether the last hit test came with a fresh press of the left button:
    // Windows asks for one on every pointer move too, and only presses count
    // towards a double click.
    bool left_was_down = false;
    bool pressed = false;
    bool input_blocked = false;
    float scale = 1.0f;  // pixels per point: the hit test sees pixels
  };

 private:
  Window() = default;

  bool video_ = false;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  bool toolkit_ = false;
  float desktop_scale_ = 1.0f;
  HitTests hits_;
};

}  // namespace lateryn
