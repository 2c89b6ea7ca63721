#pragma once
// The date-time picker's arithmetic, apart from drawing: parsing the field
// text, the normalised layout it writes back, and the month grid. UTC only.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lateryn {

struct PickerValue {
  std::int32_t year = 0;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;

  bool operator==(const PickerValue&) const = default;
};

struct YearMonth {
  std::int32_t year = 0;
  std::uint32_t month = 1;  // 1..12

  bool operator==(const YearMonth&) const = default;
};

struct CalendarCell {
  std::int32_t year;
  std::uint32_t month;
  std::uint32_t day;
  bool in_view;  // belongs to the month on view, not a neighbour
};

// The years the calendar can show.
inline constexpr std::int32_t kPickerMinYear = -32767;
inline constexpr std::int32_t kPickerMaxYear = 32767;

// "YYYY-MM-DD H:M[:S]" after trimming, with no range checks; nothing when the
// text has another shape.
std::optional<PickerValue> parse_picker_text(std::string_view text);

// "2036-01-05 07:05:03": year padded to four digits, the rest to two.
std::string format_picker_value(const PickerValue& value);

// Brings every part into the calendar's range: the year to the range above,
// the month to 1..12, the day to the month's length, the time to 23:59:59.
PickerValue clamp_picker_value(PickerValue value);

// Where the popup starts when the text does not parse: today + 365 days, 00:00:00.
PickerValue default_picker_value(std::chrono::sys_days today);

YearMonth previous_month(YearMonth ym);
YearMonth next_month(YearMonth ym);
YearMonth previous_year(YearMonth ym);
YearMonth next_year(YearMonth ym);

// Six weeks from the Monday on or before the first of the month.
std::array<CalendarCell, 42> calendar_grid(YearMonth ym);

// "Январь" … "Декабрь" (nominative).
std::string_view month_name(std::uint32_t month);

}  // namespace lateryn
