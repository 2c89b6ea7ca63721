/*
 * Accepts the first change of a key or mouse button in a batch and refuses the next, while the
 * button levels carry over between batches.
 */
#include "app/shell/input_batch.hpp"

#include <algorithm>

namespace lateryn {

bool InputBatch::take_key(int scancode) {
  // A key's press and release share one scancode, so the release is refused here.
  if (std::find(keys_changed_.begin(), keys_changed_.end(), scancode) != keys_changed_.end()) return false;
  keys_changed_.push_back(scancode);
  return true;
}

bool InputBatch::take_mouse_button(int button, bool down) {
  if (button < 0 || button >= kMouseButtons) return true;
  const auto index = static_cast<std::size_t>(button);
  if (buttons_changed_[index]) return false;
  buttons_changed_[index] = true;
  // A refused release never gets here, so the button stays down for this frame.
  mouse_down_[index] = down;
  return true;
}

void InputBatch::follow_system(int button, bool down) {
  if (button < 0 || button >= kMouseButtons) return;
  const auto index = static_cast<std::size_t>(button);
  if (!buttons_changed_[index]) mouse_down_[index] = down;
}

}  // namespace lateryn
