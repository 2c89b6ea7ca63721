// The interface scale: what the desktop says, and the choice in Settings.
#include "app/state/ui_scale.hpp"

#include <gtest/gtest.h>

namespace lateryn::test {
namespace {

TEST(UiScale, XftDpiFromTheResourceDatabase) {
  const struct {
    const char* resources;
    std::optional<float> scale;
  } cases[] = {
      {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0f},
      {"Xft.dpi: 144", 1.5f},
      {"Xft.dpi:\t120.0\n", 1.25f},
      {"Xft.dpi:\t96\nXft.dpi:\t168\n", 1.75f},  // the last one wins
      {"Xcursor.size:\t48\n", std::nullopt},
      {"Xft.dpi:\tlarge\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"XXft.dpi:\t192\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scale_from_x_resources(c.resources), c.scale) << c.resources;
}

TEST(UiScale, DesktopScaleFromItsHints) {
  constexpr std::nullopt_t none = std::nullopt;
  const struct {
    std::optional<float> x_resources;
    std::optional<std::string_view> gdk_scale;
    std::optional<float> display_dpi;
    float scale;
  } cases[] = {
      {none, none, none, 1.0f},
      {2.0f, none, none, 2.0f},
      {1.25f, none, 200.0f, 1.25f},  // the display's DPI only as a last resort
      {none, "2", none, 2.0f},
      {1.0f, "2", none, 2.0f},
      {1.5f, "1", none, 1.5f},
      {none, "two", none, 1.0f},
      {none, none, 163.0f, 1.75f},  // a 27-inch 4K monitor
      {none, none, 92.0f, 1.0f},
      {0.75f, none, none, 1.0f},  // never below 100 %
      {8.0f, none, none, 3.0f},   // nor above 300 %
  };
  for (const auto& c : cases) {
    const DesktopScaleHints hints{c.x_resources, c.gdk_scale, c.display_dpi};
    EXPECT_FLOAT_EQ(desktop_scale(hints), c.scale) << c.x_resources.value_or(0) << " " << c.gdk_scale.value_or("-")
                                                   << " " << c.display_dpi.value_or(0);
  }
}

TEST(UiScale, ChoiceInSettingsWinsOverTheDesktop) {
  EXPECT_FLOAT_EQ(ui_scale(std::nullopt, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(ui_scale(125, 2.0f), 1.25f);
  EXPECT_FLOAT_EQ(ui_scale(100, 2.0f), 1.0f);
  EXPECT_FLOAT_EQ(ui_scale(40, 2.0f), 2.0f);  // not a usable choice
}

}  // namespace
}  // namespace lateryn::test
