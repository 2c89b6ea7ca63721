#pragma once
// The unlock-moment field: a text field plus a calendar button that opens a
// month calendar with time controls. All in UTC. The caller owns the text.

#include <string>

#include "app/widgets/ui_context.hpp"

namespace lateryn {

// Draws the field and its button and runs the popup while it is open. The
// text changes only when the user types or confirms with "Готово". Returns
// true when it changed.
bool datetime_picker_field(Ui& ui, const char* id, std::string& text);

}  // namespace lateryn
