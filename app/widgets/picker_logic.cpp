#include "app/widgets/picker_logic.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "app/state/text_util.hpp"
#include "jobs/texts.hpp"

namespace lateryn {
namespace {

using namespace std::chrono;

// An optional single "+", then digits only, no overflow.
template <class Int>
std::optional<Int> parse_decimal(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  Int value{};
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Up to three pieces split at sep; pieces after the third are ignored.
std::array<std::optional<std::string_view>, 3> split3(std::string_view text, char sep) {
  std::array<std::optional<std::string_view>, 3> pieces;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t at = text.find(sep);
    pieces[i] = text.substr(0, at);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

}  // namespace

std::optional<PickerValue> parse_picker_text(std::string_view text) {
  text = trim(text);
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
  const year_month_day_last last{year{v.year} / month{v.month} / std::chrono::last};
  v.day = std::clamp(v.day, 1u, static_cast<unsigned>(last.day()));
  v.hour = std::min(v.hour, 23u);
  v.minute = std::min(v.minute, 59u);
  v.second = std::min(v.second, 59u);
  return v;
}

PickerValue default_picker_value(sys_days today) {
  const year_month_day ymd{today + days{365}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          0, 0, 0};
}

YearMonth previous_month(YearMonth ym) {
  if (ym.month > 1) return {ym.year, ym.month - 1};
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
  const sys_days first{year{ym.year} / month{ym.month} / 1};
  const unsigned from_monday = weekday{first}.iso_encoding() - 1;  // Monday is 1
  sys_days day = first - days{from_monday};
  std::array<CalendarCell, 42> cells{};
  for (CalendarCell& cell : cells) {
    const year_month_day ymd{day};
    cell.year = static_cast<int>(ymd.year());
    cell.month = static_cast<unsigned>(ymd.month());
    cell.day = static_cast<unsigned>(ymd.day());
    cell.in_view = cell.year == ym.year && cell.month == ym.month;
    day += days{1};
  }
  return cells;
}

std::string_view month_name(std::uint32_t month) {
  return (month >= 1 && month <= 12) ? texts::kPickerMonths[month - 1] : std::string_view{};
}

}  // namespace lateryn
