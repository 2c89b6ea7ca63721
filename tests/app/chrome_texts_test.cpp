// What the window's chrome says about the program must be true of it.

#include <gtest/gtest.h>

#include <string>

#include "app/state/history.hpp"
#include "app/state/version_label.hpp"
#include "jobs/texts.hpp"

namespace lateryn::test {
namespace {

TEST(ChromeTexts, OneVersionFromTheBuild) {
  EXPECT_EQ(version_label(), std::string("v") + LATERYN_PROJECT_VERSION);
  // The navigation's About row and the About page name the same version.
  EXPECT_EQ(about_row_subtitle(), "Lateryn Desktop " + version_label());
}

TEST(ChromeTexts, TheStatusBarNamesOnlyAlgorithmsInUse) {
  // The capsule and payload hashes and the HKDF keys are SHA-256; no BLAKE3 anywhere in the protocol.
  EXPECT_EQ(texts::kStatusAlgorithms.find("BLAKE3"), std::string_view::npos);
  EXPECT_NE(texts::kStatusAlgorithms.find("SHA-256"), std::string_view::npos);
}

TEST(ChromeTexts, NoClaimThatTheNetworkIsNeverUsed) {
  // The test fetch of a signature and the delivery demonstration go to the network on a press.
  for (const std::string_view text : {texts::kBadgeTitle, texts::kBadgeLine, texts::kAboutParagraph}) {
    EXPECT_EQ(text.find("Полностью офлайн"), std::string_view::npos) << text;
    EXPECT_EQ(text.find("отключены"), std::string_view::npos) << text;
    EXPECT_EQ(text.find("Никаких сетевых операций"), std::string_view::npos) << text;
  }
  EXPECT_NE(texts::kBadgeLine.find("кнопке"), std::string_view::npos);
}

TEST(ChromeTexts, RecentEntriesShowTheirTimeToTheSecond) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2026-12-15T16:54:10.123456789Z", "2026-12-15T16:54:10Z"},
      {"2026-12-15T16:54:10.5Z", "2026-12-15T16:54:10Z"},
      {"2026-12-15T16:54:10Z", "2026-12-15T16:54:10Z"},
      // Written by something else: shown as it stands.
      {"2026-12-15T16:54:10.5+01:00", "2026-12-15T16:54:10.5+01:00"},
      {"2026-12-15T16:54:10.x5Z", "2026-12-15T16:54:10.x5Z"},
      {"вчера", "вчера"},
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(shown_time(stored), shown) << stored;
  // What the list stores today: nanoseconds, where the clock has them.
  const auto stamp = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{16} +
                     std::chrono::nanoseconds{123456789};
  EXPECT_EQ(shown_time(format_rfc3339_utc(stamp)), "2026-12-15T16:00:00Z");
}

}  // namespace
}  // namespace lateryn::test
