#pragma once
// What the screens need besides AppState: fonts, images, the native
// dialogs, the window commands and the repaint clock. Not state of the
// application; it lives as long as the window.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets/look.hpp"
#include "app/platform/file_dialogs.hpp"
#include "app/platform/images.hpp"

struct SDL_Window;

namespace lateryn {

// Requests that reach the window system.
class WindowControls {
 public:
  explicit WindowControls(SDL_Window* window = nullptr) : window_(window) {}
  bool maximised() const;
  void toggle_maximise();
  void minimise();
  void close() { close_requested_ = true; }
  bool close_requested() const { return close_requested_; }

 private:
  SDL_Window* window_;
  bool close_requested_ = false;
};

// The loop sleeps until input arrives or the earliest requested repaint.
class RepaintClock {
 public:
  void request_after(std::uint32_t milliseconds);
  // Milliseconds until the next requested repaint (0 when due), or nothing.
  std::optional<std::uint32_t> wait_time() const;
  void clear() { due_.reset(); }

 private:
  std::optional<std::uint64_t> due_;  // SDL ticks
};

struct Ui {
  Fonts fonts;
  Images images;
  FileDialogs dialogs;
  WindowControls window;
  RepaintClock repaint;
  std::vector<std::string> dropped_files;  // this frame's drops, in order
  float desktop_scale = 1.0f;  // what the desktop asks for, shown beside "Авто" in Settings
};

}  // namespace lateryn
