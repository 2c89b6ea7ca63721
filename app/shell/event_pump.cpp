#include "app/shell/event_pump.hpp"

#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <cfloat>
#include <cstddef>

namespace lateryn {
namespace {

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

}  // namespace

EventPump::Pumped EventPump::pump(bool frame_due, Window& window, Ui& ui) {
  // Sleep until something happens, unless a frame is already due.
  int timeout = -1;
  if (frame_due || deferred_) timeout = 0;
  else if (auto wait = ui.repaint.wait_time()) timeout = static_cast<int>(*wait);
  else if (ui.dialogs.busy()) timeout = 30;  // GTK needs pumping while its dialog is up
  SDL_Event event;
  bool got = false;
  if (deferred_) {
    event = *deferred_;
    deferred_.reset();
    got = true;
  } else {
    got = timeout < 0 ? SDL_WaitEvent(&event) != 0 : SDL_WaitEventTimeout(&event, timeout) != 0;
  }
  ImGuiIO& io = ImGui::GetIO();
  Pumped pumped;
  batch_.start();
  while (got) {
    if (!fits_batch(batch_, event)) {
      deferred_ = event;
      break;
    }
    pumped.events = true;
    if (event.type == SDL_QUIT) pumped.quit = true;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) pumped.quit = true;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_HIT_TEST)
      window.on_hit_test_press(ui.window);
    if (event.type == SDL_DROPFILE) {
      if (!ui.dialogs.busy() && event.drop.file != nullptr) ui.dropped_files.emplace_back(event.drop.file);
      SDL_free(event.drop.file);
    } else if (!(ui.dialogs.busy() && is_input_event(event))) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        // The backend reads the modifiers as they are after the whole batch
        // was pumped; the event's own state is the one that counts (ctrl+c
        // typed quickly would otherwise lose its ctrl).
        const Uint16 mod = event.key.keysym.mod;
        io.KeyCtrl = (mod & KMOD_CTRL) != 0;
        io.KeyShift = (mod & KMOD_SHIFT) != 0;
        io.KeyAlt = (mod & KMOD_ALT) != 0;
        io.KeySuper = (mod & KMOD_GUI) != 0;
      }
    }
    got = SDL_PollEvent(&event) != 0;
  }
  return pumped;
}

void EventPump::settle_buttons(bool dialog_busy) {
  ImGuiIO& io = ImGui::GetIO();
  // The buttons as the events of this frame left them, not as SDL holds
  // them after pumping events that belong to later frames.
  const Uint32 held = SDL_GetMouseState(nullptr, nullptr);
  for (const Uint8 button : {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1, SDL_BUTTON_X2})
    batch_.follow_system(toolkit_button(button), (held & SDL_BUTTON(button)) != 0);
  for (int i = 0; i < InputBatch::kMouseButtons; ++i)
    io.MouseDown[i] = batch_.mouse_down()[static_cast<std::size_t>(i)];
  if (dialog_busy) {
    // While a native dialog is up the window ignores its own input.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    for (bool& down : io.MouseDown) down = false;
  }
}

}  // namespace lateryn
