#pragma once
// The seal screen: the form that turns a file into a capsule. Its rules live
// in seal_form.hpp; this draws them.

#include "app/state/app_state.hpp"
#include "app/widgets/ui_context.hpp"

namespace lateryn {

// Below this width of the page the cards and the password fields stand one
// under the other.
inline constexpr float kSealStackBelow = 600.0f;

void draw_seal_screen(AppState& state, Ui& ui);

}  // namespace lateryn
