#pragma once
// Dates and times: the proleptic Gregorian calendar in whole days and Unix
// seconds, and RFC 3339 date-time text ("2036-01-01T00:00:00Z",
// "2036-01-01T03:00:00.25+03:00").
//
// Accepted text: four-digit year, "-", two-digit month, "-", two-digit day,
// "T", two-digit hour, ":", minute, ":", second, optionally "." and one or
// more digits of fraction, then "Z" or a "+HH:MM" / "-HH:MM" offset; "t" and
// "z" may be lower case. Every field is range-checked against the calendar.
// Second 60 (a leap second, in any minute: the grammar does not tie it to a
// table) reads as the instant one second after :59 of that minute, since Unix
// time cannot name it; the opener page reads it the same way, so both place a
// capsule's unlock moment, and its round, alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lateryn/base/result.hpp"

namespace lateryn {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1-12
  unsigned day = 1;    // 1-31
  bool operator==(const CivilDate&) const = default;
};

struct CivilDateTime {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  bool operator==(const CivilDateTime&) const = default;
};

constexpr bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days in the month, or 0 for a month outside 1-12.
constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Whether year-month-day names a real day of the calendar.
constexpr bool is_valid_civil_date(std::int64_t year, unsigned month, unsigned day) {
  return day >= 1 && day <= days_in_month(year, month);
}

// Days since 1970-01-01 (negative before it). The date must be valid; any
// year that fits in 32 bits is safe from overflow here and in unix_from_civil.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t days);
// ISO weekday of a day count: 1 = Monday ... 7 = Sunday.
unsigned weekday_from_days(std::int64_t days);

std::int64_t unix_from_civil(const CivilDateTime& time);
CivilDateTime civil_from_unix(std::int64_t unix_seconds);

// An instant together with the UTC offset it was written in.
struct OffsetDateTime {
  std::int64_t unix_seconds = 0;    // the instant, whole seconds since the epoch (UTC)
  std::uint32_t nanoseconds = 0;    // 0 - 999 999 999, added to unix_seconds
  std::int32_t offset_seconds = 0;  // local time = UTC + offset
  bool operator==(const OffsetDateTime&) const = default;
};

// The instant and offset written in the text, or nothing when the text is
// not an RFC 3339 date-time as described above. Fraction digits past the
// ninth are accepted and dropped. "-00:00" reads as a zero offset.
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);

enum class FractionPrecision {
  Milliseconds,  // at most three fraction digits; sub-millisecond parts are never written
  Nanoseconds,   // at most nine
};

// Why a date-time could not be written.
struct DateFormatError {
  std::string reason;
  bool operator==(const DateFormatError&) const = default;
};

// "YYYY-MM-DDTHH:MM:SS" in the instant's own offset, then "." and the
// fraction (at the given precision, trailing zeros removed) only when it is
// not zero, then "Z" for a zero offset or "+HH:MM" / "-HH:MM". Instants whose
// local year lies outside 0000-9999, and offsets with a seconds part or of a
// day or more, cannot be written: the error holds the reason, for example "The
// year component cannot be formatted into the requested format.".
Expected<std::string, DateFormatError> format_rfc3339(const OffsetDateTime& time,
                                                  FractionPrecision precision = FractionPrecision::Nanoseconds);

}  // namespace lateryn
