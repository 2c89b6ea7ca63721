/*
 * Passes window commands to SDL, doing nothing without a window, and keeps one deadline for the
 * next repaint.
 */
#include <SDL2/SDL.h>

#include "app/platform/window_controls.hpp"

namespace lateryn {

bool WindowControls::maximised() const {
  return window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0;
}

void WindowControls::toggle_maximise() {
  if (window_ == nullptr) return;
  if (maximised()) SDL_RestoreWindow(window_);
  else SDL_MaximizeWindow(window_);
}

void WindowControls::minimise() {
  if (window_) SDL_MinimizeWindow(window_);
}

void RepaintClock::request_after(std::uint32_t milliseconds) {
  const std::uint64_t due = SDL_GetTicks64() + milliseconds;
  // Only the earliest deadline is kept: with one due in 50 ms, a request for 200 ms changes
  // nothing.
  if (!due_ || due < *due_) due_ = due;
}

std::optional<std::uint32_t> RepaintClock::wait_time() const {
  if (!due_) return std::nullopt;
  const std::uint64_t now = SDL_GetTicks64();
  // Checked first because the unsigned subtraction would wrap once the deadline has passed.
  return *due_ <= now ? 0u : static_cast<std::uint32_t>(*due_ - now);
}

}  // namespace lateryn
