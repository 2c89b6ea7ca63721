/*
 * Turns the desktop's hints into one scale factor, where 1.0 stands for 96 DPI. The X resource
 * text becomes an optional factor, desktop_scale merges it with the other hints, and ui_scale lets
 * a valid user choice override the result. Malformed input counts as absent, not as an error.
 */
#include "app/state/ui_scale.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "jobs/unlock_text.hpp"

namespace lateryn {
namespace {

constexpr float kPointsPerInch = 96.0f;  // the DPI at which one point is one pixel

std::optional<float> parse_number(std::string_view typed) {
  const std::string text = jobs::trim(typed);
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be a number: "96" passes, "96dpi" gives nothing, and so do the
  // "inf" and "nan" that from_chars accepts.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

float within_limits(float scale) {
  return std::clamp(scale, kMinScalePercent / 100.0f, kMaxScalePercent / 100.0f);
}

}  // namespace

std::optional<float> scale_from_x_resources(std::string_view resources) {
  std::optional<float> found;
  while (!resources.empty()) {
    const std::size_t end = std::min(resources.find('\n'), resources.size());
    const std::string_view line = resources.substr(0, end);
    resources.remove_prefix(std::min(end + 1, resources.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || jobs::trim(line.substr(0, colon)) != "Xft.dpi") continue;
    // A later entry that is malformed or out of range also clears an earlier good one.
    const std::optional<float> dpi = parse_number(line.substr(colon + 1));
    // The last entry wins, as in the resource database itself.
    found = dpi && *dpi >= 24.0f && *dpi <= 2000.0f ? std::optional<float>(*dpi / kPointsPerInch) : std::nullopt;
  }
  return found;
}

float desktop_scale(const DesktopScaleHints& hints) {
  std::optional<float> scale = hints.x_resources;
  if (hints.gdk_scale) {
    int factor = 0;
    const std::string text = jobs::trim(*hints.gdk_scale);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), factor);
    if (error == std::errc() && end == text.data() + text.size() && factor >= 1)
      scale = std::max(scale.value_or(0.0f), static_cast<float>(factor));
  }
  // A reported 110 DPI gives 1.146 * 4 = 4.58, rounded to 5, hence 1.25.
  if (!scale && hints.display_dpi && *hints.display_dpi > 0.0f)
    scale = std::round(*hints.display_dpi / kPointsPerInch * 4.0f) / 4.0f;
  // Rounds to a whole percent before clamping: Xft.dpi 100 gives 1.0417, hence 1.04.
  return within_limits(std::round(scale.value_or(1.0f) * 100.0f) / 100.0f);
}

float ui_scale(std::optional<int> chosen_percent, float desktop) {
  if (chosen_percent && *chosen_percent >= kMinScalePercent && *chosen_percent <= kMaxScalePercent)
    return static_cast<float>(*chosen_percent) / 100.0f;
  return within_limits(desktop);
}

}  // namespace lateryn
