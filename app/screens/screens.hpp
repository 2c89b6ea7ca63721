#pragma once
// The pieces the frame draws: title bar, navigation column, status bar and
// one page per section. Each draws into the current panel, records clicks in
// AppState and does nothing slow.

#include "app/state/app_state.hpp"
#include "app/widgets/ui_context.hpp"

namespace lateryn {

void draw_title_bar(AppState& state, Ui& ui);
void draw_navigation(AppState& state, Ui& ui);
void draw_status_bar(Ui& ui);

void draw_seal_page(AppState& state, Ui& ui);
void draw_verify_page(AppState& state, Ui& ui);
void draw_open_page(AppState& state, Ui& ui);
void draw_delivery_page(AppState& state, Ui& ui);
void draw_recent_page(AppState& state, Ui& ui);
void draw_settings_page(AppState& state, Ui& ui);
void draw_about_page(Ui& ui);

// Screen operations that the shell and other screens call.
void load_open_capsule(AppState& state);
void derive_default_output(SealForm& form);
void discard_verify_report(VerifyForm& form);

}  // namespace lateryn
