#pragma once
// The password field: masked single-line text with the lock icon at its left
// end and a show/hide toggle at its right end. The string is edited in its
// own buffer, which gets room up front so that typing never reallocates it;
// should a paste need more, the text moves to a larger buffer and the old one
// is wiped. The widget's working copies are wiped when the field is left.

#include <cstddef>
#include <string>

#include "app/ui_context.hpp"

namespace lateryn {

// Room reserved for a password before the first keystroke (bytes).
inline constexpr std::size_t kPasswordRoom = 256;

// Grows the buffer to at least `capacity` bytes; the old buffer is wiped over
// its whole capacity before it is released.
void reserve_password(std::string& password, std::size_t capacity);

// Returns true when the text changed this frame; `shown` is the visibility toggle.
bool password_field(Ui& ui, const char* id, std::string& password, bool& shown, const char* hint);

}  // namespace lateryn
