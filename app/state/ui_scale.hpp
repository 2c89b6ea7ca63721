#pragma once
// The interface scale: how many pixels one point of the layout takes. It
// follows the desktop (Xft.dpi, GDK_SCALE, or the display's DPI) unless the
// user picked one in Settings. No GUI dependency.

#include <optional>
#include <string_view>

namespace lateryn {

// The choices the Settings page offers besides "Авто", in percent.
inline constexpr int kScaleChoices[] = {100, 125, 150, 175, 200, 250, 300};
inline constexpr int kMinScalePercent = 100;
inline constexpr int kMaxScalePercent = 300;

// Xft.dpi from the text of the X resource database (lines "name:\tvalue"),
// divided by 96; nothing when it is absent or not a sensible DPI.
std::optional<float> scale_from_x_resources(std::string_view resources);

// What the desktop says about its scale.
struct DesktopScaleHints {
  std::optional<float> x_resources;  // scale_from_x_resources
  std::optional<std::string_view> gdk_scale;  // the GDK_SCALE variable, a whole factor
  std::optional<float> display_dpi;  // as the video driver reports the display
};

// The larger of Xft.dpi / 96 and GDK_SCALE; when neither is given, the
// display's DPI / 96 to the nearest quarter (physical sizes are rough);
// otherwise 1. Kept within 100 % to 300 %.
float desktop_scale(const DesktopScaleHints& hints);

// The scale in use: the chosen percentage when there is a valid one, else the desktop's.
float ui_scale(std::optional<int> chosen_percent, float desktop);

}  // namespace lateryn
