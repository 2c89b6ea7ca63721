/*
 * Checks the picker's logic without drawing a widget: reading and writing its text, clamping
 * values, the default date, month and year steps, and the calendar grid. Parsing and clamping are
 * separate stages. The parser accepts out-of-range fields as long as they are numbers, and
 * clamping is what turns them into a real date and time. The expected values are therefore written
 * field by field, so that each stage is held to its own rules.
 */
#include "app/widgets/picker_logic.hpp"

#include <gtest/gtest.h>

namespace lateryn::test {
namespace {

using namespace std::chrono;

TEST(PickerText, Parses) {
  struct Case {
    const char* text;
    std::optional<PickerValue> expected;
  };
  const Case cases[] = {
      {"2036-01-01 00:00:00", PickerValue{2036, 1, 1, 0, 0, 0}},
      {"2036-01-01 00:00", PickerValue{2036, 1, 1, 0, 0, 0}},  // seconds may be left out
      {"  2036-01-01 12:30:45  ", PickerValue{2036, 1, 1, 12, 30, 45}},
      {"2036-1-5 7:5:3", PickerValue{2036, 1, 5, 7, 5, 3}},
      {"2036-02-31 25:61:00", PickerValue{2036, 2, 31, 25, 61, 0}},  // no range checks here
      {"+2036-+01-01 +1:2:3", PickerValue{2036, 1, 1, 1, 2, 3}},
      {"2036-01-01-99 10:20:30:40", PickerValue{2036, 1, 1, 10, 20, 30}},  // extra pieces ignored
      {"2036-01-01  12:30:45", std::nullopt},  // a second space spoils the time
      {"", std::nullopt},
      {"2036-01-01", std::nullopt},
      {"2036-01 00:00:00", std::nullopt},
      {"2036-01-01 00", std::nullopt},
      {"2036-01-0x 00:00", std::nullopt},
      {"2036--01-01 00:00", std::nullopt},
      {"2036-01-01 ++1:00", std::nullopt},
      {"2036-01-01 -1:00", std::nullopt},
      {"99999999999-01-01 00:00", std::nullopt},  // beyond 32 bits
      {"2036-4294967296-01 00:00", std::nullopt},
      {"2036-01-01T00:00:00", std::nullopt},
  };
  // Each row streams its own text, so a failure names the input that caused it and the remaining
  // rows still run.
  for (const Case& c : cases) EXPECT_EQ(parse_picker_text(c.text), c.expected) << c.text;
}

TEST(PickerText, WritesZeroPaddedLayout) {
  EXPECT_EQ(format_picker_value({2036, 1, 5, 7, 5, 3}), "2036-01-05 07:05:03");
  EXPECT_EQ(format_picker_value({33, 12, 31, 23, 59, 59}), "0033-12-31 23:59:59");
  // Loosely typed text comes back in the fixed layout once it has been parsed and written again.
  EXPECT_EQ(format_picker_value(*parse_picker_text("2036-1-5 7:5:3")), "2036-01-05 07:05:03");
}

TEST(PickerValue, ClampsIntoTheCalendar) {
  // The day limit depends on the year and month: 2036 is a leap year, so 31 February becomes the
  // 29th, while in 2035 below it becomes the 28th.
  EXPECT_EQ(clamp_picker_value({2036, 2, 31, 25, 61, 60}), (PickerValue{2036, 2, 29, 23, 59, 59}));
  EXPECT_EQ(clamp_picker_value({2035, 2, 31, 0, 0, 0}).day, 28u);
  // The month has to be settled before the day: 13 becomes 12, and only then does day 0 become 1
  // December.
  EXPECT_EQ(clamp_picker_value({2036, 13, 0, 0, 0, 0}), (PickerValue{2036, 12, 1, 0, 0, 0}));
  EXPECT_EQ(clamp_picker_value({2036, 0, 5, 0, 0, 0}).month, 1u);
  EXPECT_EQ(clamp_picker_value({2'000'000'000, 1, 1, 0, 0, 0}).year, kPickerMaxYear);
}

TEST(PickerValue, DefaultIsAYearFromToday) {
  const sys_days today = sys_days{2025y / March / 10};
  // No 29 February lies between these dates, so 365 days later is the same day of the next year.
  EXPECT_EQ(default_picker_value(today), (PickerValue{2026, 3, 10, 0, 0, 0}));
  // 2028 is a leap year: 365 days after 1 March 2027 is 29 February 2028.
  EXPECT_EQ(default_picker_value(sys_days{2027y / March / 1}), (PickerValue{2028, 2, 29, 0, 0, 0}));
}

TEST(PickerNavigation, MonthsAndYearsWrap) {
  EXPECT_EQ(previous_month({2036, 1}), (YearMonth{2035, 12}));
  EXPECT_EQ(next_month({2035, 12}), (YearMonth{2036, 1}));
  EXPECT_EQ(next_month({2036, 5}), (YearMonth{2036, 6}));
  EXPECT_EQ(previous_year({2036, 2}), (YearMonth{2035, 2}));
  EXPECT_EQ(next_year({2036, 2}), (YearMonth{2037, 2}));
  // At either end of the year range a step that would leave it returns the month unchanged.
  EXPECT_EQ(next_month({kPickerMaxYear, 12}), (YearMonth{kPickerMaxYear, 12}));
  EXPECT_EQ(previous_year({kPickerMinYear, 1}), (YearMonth{kPickerMinYear, 1}));
  EXPECT_EQ(month_name(1), "Январь");
  EXPECT_EQ(month_name(12), "Декабрь");
}

TEST(CalendarGrid, SixMondayFirstWeeks) {
  // January 2024 starts on a Monday: the grid starts with the 1st.
  auto grid = calendar_grid({2024, 1});
  // With no leading cells, a day sits at its number minus one: 31 January is cell 30, and cells 31
  // to 41 hold 1 to 11 February.
  EXPECT_EQ(grid[0].day, 1u);
  EXPECT_TRUE(grid[0].in_view);
  EXPECT_EQ(grid[30].day, 31u);
  EXPECT_FALSE(grid[31].in_view);
  EXPECT_EQ(grid[31].month, 2u);
  EXPECT_EQ(grid[41].day, 11u);

  // June 2036 starts on a Sunday: six days of May come first.
  grid = calendar_grid({2036, 6});
  // The Monday before Sunday 1 June is 26 May, so cells 0 to 5 hold 26 to 31 May and cell 6 holds
  // the 1st.
  EXPECT_EQ(grid[0].year, 2036);
  EXPECT_EQ(grid[0].month, 5u);
  EXPECT_EQ(grid[0].day, 26u);
  EXPECT_FALSE(grid[5].in_view);
  EXPECT_EQ(grid[6].day, 1u);
  EXPECT_TRUE(grid[6].in_view);

  // Across a year boundary the neighbouring cells carry their own year.
  grid = calendar_grid({2036, 1});
  // 1 January 2036 is a Tuesday, which leaves one leading cell.
  EXPECT_EQ(grid[0].year, 2035);
  EXPECT_EQ(grid[0].month, 12u);
  EXPECT_EQ(grid[0].day, 31u);

  // Every cell is one day after the previous one.
  for (std::size_t i = 1; i < grid.size(); ++i) {
    // Going through sys_days counts real days, so the step from the 31st to the 1st is also 1.
    const sys_days a{year{grid[i - 1].year} / month{grid[i - 1].month} / day{grid[i - 1].day}};
    const sys_days b{year{grid[i].year} / month{grid[i].month} / day{grid[i].day}};
    EXPECT_EQ((b - a).count(), 1);
  }
}

}  // namespace
}  // namespace lateryn::test
