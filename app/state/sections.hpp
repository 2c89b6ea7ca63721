#pragma once
// Moving between the sections: the navigation column's choice, and hand-offs
// from one screen to another. Both only change AppState; the next frame
// draws the section.

#include "app/state/app_state.hpp"

namespace lateryn {

void set_section(AppState& state, Section section);
// A hand-off from one screen to another (the delivery demonstration after a
// seal, a recent capsule to open or verify): the target page starts at its top.
void hand_off_to(AppState& state, Section section);

}  // namespace lateryn
