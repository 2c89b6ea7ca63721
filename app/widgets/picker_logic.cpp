/*
 * Turns typed date-time text into a PickerValue, formats one back, and does the month arithmetic
 * behind a calendar page. Parsing checks shape only, so a parsed value may name a day or hour that
 * does not exist until clamp_picker_value brings it into range. The grid and the default value
 * work on day counts, so month and year boundaries need no special cases there.
 */
#include "app/widgets/picker_logic.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "jobs/texts.hpp"
#include "jobs/unlock_text.hpp"
#include "lateryn/base/rfc3339.hpp"

namespace lateryn {
namespace {


// An optional single "+", then digits only, no overflow.
template <class Int>
std::optional<Int> parse_decimal(std::string_view piece) {
  // from_chars does not accept a leading plus, so one is dropped here; a second, as in "++5",
  // fails the digit check.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  Int value{};
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Overflow shows up in ec: 4294967296 is refused for a 32-bit unsigned part instead of wrapping
  // to 0.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Up to three pieces split at sep; pieces after the third are ignored.
std::array<std::optional<std::string_view>, 3> split3(std::string_view text, char sep) {
  std::array<std::optional<std::string_view>, 3> pieces;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t at = text.find(sep);
    // A missing piece stays unset, an empty one is set: "12:30" leaves the third unset, "12:30:"
    // makes it an empty view.
    pieces[i] = text.substr(0, at);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

}  // namespace

std::optional<PickerValue> parse_picker_text(std::string_view typed) {
  // The pieces below are views into this string, so it must outlive their parsing.
  const std::string trimmed = jobs::trim(typed);
  const std::string_view text = trimmed;
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto date = split3(text.substr(0, space), '-');
  const auto time = split3(text.substr(space + 1), ':');
  if (!date[0] || !date[1] || !date[2] || !time[0] || !time[1]) return std::nullopt;
  PickerValue v;
  auto year = parse_decimal<std::int32_t>(*date[0]);
  auto month = parse_decimal<std::uint32_t>(*date[1]);
  auto day = parse_decimal<std::uint32_t>(*date[2]);
  auto hour = parse_decimal<std::uint32_t>(*time[0]);
  auto minute = parse_decimal<std::uint32_t>(*time[1]);
  // Seconds become 0 only when the second colon is absent; an empty piece after it rejects the
  // whole text.
  std::optional<std::uint32_t> second = time[2] ? parse_decimal<std::uint32_t>(*time[2]) : 0u;
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  return PickerValue{*year, *month, *day, *hour, *minute, *second};
}

std::string format_picker_value(const PickerValue& v) {
  char buf[64];
  if (v.year < 0)
    std::snprintf(buf, sizeof buf, "-%04d-%02u-%02u %02u:%02u:%02u", -v.year, v.month, v.day, v.hour, v.minute,
                  v.second);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", v.year, v.month, v.day, v.hour, v.minute,
                  v.second);
  return buf;
}

PickerValue clamp_picker_value(PickerValue v) {
  v.year = std::clamp(v.year, kPickerMinYear, kPickerMaxYear);
  v.month = std::clamp(v.month, 1u, 12u);
  // Comes after year and month because the limit depends on both: 2035-02-31 becomes 2035-02-28.
  v.day = std::clamp(v.day, 1u, days_in_month(v.year, v.month));
  v.hour = std::min(v.hour, 23u);
  v.minute = std::min(v.minute, 59u);
  v.second = std::min(v.second, 59u);
  return v;
}

PickerValue default_picker_value(std::chrono::sys_days today) {
  // A fixed 365 days, not a calendar year: from 2035-06-01 it gives 2036-05-31, since 29 February
  // lies between.
  const CivilDate date = civil_from_days(today.time_since_epoch().count() + 365);
  return {static_cast<std::int32_t>(date.year), date.month, date.day, 0, 0, 0};
}

YearMonth previous_month(YearMonth ym) {
  if (ym.month > 1) return {ym.year, ym.month - 1};
  // January of the first year has no predecessor, so it is returned unchanged.
  if (ym.year <= kPickerMinYear) return ym;
  return {ym.year - 1, 12};
}

YearMonth next_month(YearMonth ym) {
  if (ym.month < 12) return {ym.year, ym.month + 1};
  if (ym.year >= kPickerMaxYear) return ym;
  return {ym.year + 1, 1};
}

YearMonth previous_year(YearMonth ym) { return {std::max(ym.year - 1, kPickerMinYear), ym.month}; }
YearMonth next_year(YearMonth ym) { return {std::min(ym.year + 1, kPickerMaxYear), ym.month}; }

std::array<CalendarCell, 42> calendar_grid(YearMonth ym) {
  const std::int64_t first = days_from_civil(ym.year, ym.month, 1);
  // For January 2036 the first is a Tuesday (2), so the grid starts one day earlier, on 31
  // December 2035. At most 6 leading days plus 31 make 37, so 42 cells hold any month.
  std::int64_t day = first - (weekday_from_days(first) - 1);  // Monday is 1
  std::array<CalendarCell, 42> cells{};
  for (CalendarCell& cell : cells) {
    const CivilDate date = civil_from_days(day);
    cell.year = static_cast<std::int32_t>(date.year);
    cell.month = date.month;
    cell.day = date.day;
    cell.in_view = cell.year == ym.year && cell.month == ym.month;
    ++day;
  }
  return cells;
}

std::string_view month_name(std::uint32_t month) {
  return (month >= 1 && month <= 12) ? texts::kPickerMonths[month - 1] : std::string_view{};
}

}  // namespace lateryn
