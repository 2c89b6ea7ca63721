#pragma once
// The password field: a masked single-line field with a lock icon at its left
// end and an eye toggle inside its right end ("показать пароль" /
// "скрыть пароль"). The text is edited in its own buffer, which is reserved
// up front and never reallocated behind our back; the widget's own working
// copies are wiped when the field is left.

#include "app/widgets/ui_context.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn {

// Returns true when the text changed this frame. `shown` is the eye toggle.
bool password_field(Ui& ui, const char* id, SecretText& password, bool& shown, const char* hint);

}  // namespace lateryn
