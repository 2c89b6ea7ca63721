#pragma once
// The window commands the screens give (maximise, minimise, close) and the
// clock of requested repaints; both work on SDL's window and ticks.

#include <cstdint>
#include <optional>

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

}  // namespace lateryn
