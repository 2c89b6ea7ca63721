/*
 * Checks two text helpers: the counter of recent capsules with its Russian plural forms, and the
 * shortening of long texts around an ellipsis. Lengths are counted in Unicode scalars, so a limit
 * means visible letters and not bytes.
 */
#include "app/state/text_util.hpp"

#include <gtest/gtest.h>

namespace lateryn::test {
namespace {

TEST(RecentCounter, RussianPluralForms) {
  EXPECT_EQ(recent_counter_text(0), "Пока пусто");
  EXPECT_EQ(recent_counter_text(1), "1 капсула");
  EXPECT_EQ(recent_counter_text(2), "2 капсулы");
  EXPECT_EQ(recent_counter_text(3), "3 капсулы");
  EXPECT_EQ(recent_counter_text(4), "4 капсулы");
  EXPECT_EQ(recent_counter_text(5), "5 капсул");
  // 11 takes the form of 5, not that of 1, although it ends in 1.
  EXPECT_EQ(recent_counter_text(11), "11 капсул");
  EXPECT_EQ(recent_counter_text(20), "20 капсул");
}

// The digits repeat every ten places, so a cut that is off by one shows up in the comparison.
std::string repeat_digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

TEST(ShortenMiddle, KeepsThreeFifthsBeforeAndTwoFifthsAfter) {
  const std::string path = repeat_digits(100);
  const std::string shortened = shorten_middle(path, 70);
  EXPECT_EQ(count_scalars(shortened), 70u);
  // The ellipsis takes one place of the 70. Three fifths of the other 69, rounded down, is 41, and
  // the remaining 28 go to the end.
  EXPECT_EQ(shortened, path.substr(0, 41) + "…" + path.substr(100 - 28));
  EXPECT_EQ(shorten_middle(path, 90), path.substr(0, 53) + "…" + path.substr(100 - 36));
  EXPECT_EQ(shorten_middle(path, 60), path.substr(0, 35) + "…" + path.substr(100 - 24));
  EXPECT_EQ(shorten_middle(path.substr(0, 70), 70), path.substr(0, 70));
  // One character too many costs two, because the ellipsis needs a place as well: 35 + 1 + 24 =
  // 60.
  EXPECT_EQ(shorten_middle(repeat_digits(61), 60), repeat_digits(35) + "…" + repeat_digits(61).substr(37));
}

TEST(ShortenMiddle, CountsCharactersNotBytes) {
  // 80 Cyrillic letters (160 bytes) and four-byte emoji stay whole.
  std::string cyrillic;
  for (int i = 0; i < 80; ++i) cyrillic += "ж";
  EXPECT_EQ(shorten_middle(cyrillic, 80), cyrillic);
  const std::string short_form = shorten_middle(cyrillic, 70);
  EXPECT_EQ(count_scalars(short_form), 70u);
  EXPECT_TRUE(short_form.starts_with("жжж"));

  std::string emoji;
  for (int i = 0; i < 10; ++i) emoji += "🔒";
  EXPECT_EQ(shorten_middle(emoji, 6), "🔒🔒🔒…🔒🔒");
}

}  // namespace
}  // namespace lateryn::test
