#pragma once
// The screens, one per section. Each draws into the current panel, records
// clicks in AppState and does nothing slow.

#include "app/state/app_state.hpp"
#include "app/widgets/ui_context.hpp"

namespace lateryn {

void draw_seal_screen(AppState& state, Ui& ui);
void draw_verify_screen(AppState& state, Ui& ui);
void draw_open_screen(AppState& state, Ui& ui);
void draw_delivery_screen(AppState& state, Ui& ui);
void draw_recent_screen(AppState& state, Ui& ui);
void draw_settings_screen(AppState& state, Ui& ui);
void draw_about_screen(Ui& ui);

// Screen operations that the shell and other screens call.
void load_open_capsule(AppState& state);
void discard_verify_report(VerifyForm& form);

}  // namespace lateryn
