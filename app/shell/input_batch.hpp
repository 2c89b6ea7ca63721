#pragma once
// The toolkit samples keys and mouse buttons once per frame. When a busy
// machine hands the loop a press and its release in one batch, the press is
// never seen; a double click pumped at once looks like one click. InputBatch
// lets each key or button change state at most once per frame: an event that
// would change it a second time waits for the next frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lateryn {

class InputBatch {
 public:
  static constexpr int kMouseButtons = 5;

  // A new batch: every key and button may change once more.
  void start() { keys_changed_.clear(); buttons_changed_ = {}; }

  // Whether a key (by scancode) going down or up fits in this batch. A
  // fitting event is taken as seen.
  bool take_key(int scancode);

  // Whether a mouse button (0 = left … 4) going down or up fits in this
  // batch; a fitting event updates mouse_down. Buttons outside the range always fit.
  bool take_mouse_button(int button, bool down);

  // A button this batch did not change follows the system's state: a
  // release the window never heard of (taken by the window manager or a
  // dialog) cannot leave it held down.
  void follow_system(int button, bool down);

  // The buttons as the events taken so far leave them.
  const std::array<bool, kMouseButtons>& mouse_down() const { return mouse_down_; }

 private:
  std::vector<int> keys_changed_;
  std::array<bool, kMouseButtons> buttons_changed_{};
  std::array<bool, kMouseButtons> mouse_down_{};
};

}  // namespace lateryn
