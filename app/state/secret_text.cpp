#include "app/state/secret_text.hpp"

#include "lateryn/base/secret.hpp"

namespace lateryn {

void reserve_secret_text(std::string& text, std::size_t capacity) {
  if (text.capacity() >= capacity) return;
  std::string larger;
  larger.reserve(capacity);
  larger.append(text);
  wipe(text);
  text.swap(larger);
  // `larger` now holds the old, wiped buffer and releases it.
}

}  // namespace lateryn
