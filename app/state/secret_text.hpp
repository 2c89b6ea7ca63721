#pragma once
// Text that holds a secret (a password being typed). The text widget edits
// the string's own buffer in place; the buffer is given room up front and,
// should it ever need more, is moved by hand with the old one wiped, so that
// no stale copy is left in freed memory.

#include <cstddef>
#include <string>

namespace lateryn {

// Room for passwords typed or pasted into a field (bytes, before any growth).
inline constexpr std::size_t kSecretTextCapacity = 256;

// Makes sure the buffer holds at least `capacity` bytes. When it must grow,
// the contents move to a new buffer and the old one is wiped over its whole
// capacity before it is released.
void reserve_secret_text(std::string& text, std::size_t capacity);

}  // namespace lateryn
