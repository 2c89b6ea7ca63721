#pragma once
// The event pump: sleeps until something happens, then hands SDL's events
// to the toolkit, the window's hit test and Ui, one frame's batch at a time
// (InputBatch); an event that would change a key or button a second time
// waits for the next frame.

#include <SDL2/SDL.h>

#include <optional>

#include "app/shell/input_batch.hpp"
#include "app/shell/window.hpp"
#include "app/widgets/ui_context.hpp"

namespace lateryn {

class EventPump {
 public:
  struct Pumped {
    bool events = false;  // at least one event was taken
    bool quit = false;    // the window system asked the program to end
  };

  // Waits for events, unless a frame is due now, until the earliest repaint
  // Ui asks for (or briefly while a native dialog needs GTK pumped), then
  // takes all that fit in this frame's batch.
  Pumped pump(bool frame_due, Window& window, Ui& ui);

  // Before the toolkit's new frame: the buttons as this frame's events left
  // them, and no pointer at all while a native dialog is up.
  void settle_buttons(bool dialog_busy);

 private:
  std::optional<SDL_Event> deferred_;
  InputBatch batch_;
};

}  // namespace lateryn
