#pragma once
// The window's chrome around the screens: title bar, navigation column and
// status bar. Each draws into the current panel and does nothing slow.

#include "app/state/app_state.hpp"
#include "app/widgets/ui_context.hpp"

namespace lateryn {

// Sizes of the fixed panels, in points.
inline constexpr float kTitleBarHeight = 44.0f;
inline constexpr float kNavigationWidth = 248.0f;
inline constexpr float kResizeBorder = 6.0f;
inline constexpr float kTitleButtonWidth = 32.0f;
inline constexpr float kTitleButtonsRight = 6.0f;  // gap between the buttons and the window's right edge

void draw_title_bar(AppState& state, Ui& ui);
void draw_navigation(AppState& state, Ui& ui);
void draw_status_bar(Ui& ui);

}  // namespace lateryn
