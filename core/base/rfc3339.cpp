/*
 * Converts between RFC 3339 text, Unix seconds with an offset, and calendar fields, using integer
 * arithmetic. parse_rfc3339 reads the local fields through a TextCursor, counts them as seconds
 * and subtracts the offset; format_rfc3339 adds the offset back and splits the sum into fields.
 * Both rest on a day count from 1970-01-01, for which days_from_civil and civil_from_days are
 * inverses on valid dates. floor_div keeps that count right for earlier dates.
 */
#include "lateryn/base/rfc3339.hpp"

namespace lateryn {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days in a 400-year cycle of the Gregorian calendar.
constexpr std::int64_t kDaysPerEra = 146097;
// Days from 0000-03-01 to 1970-01-01.
constexpr std::int64_t kEpochShift = 719468;

// Rounds down where the language rounds toward zero. Second -1 must fall on day -1, but plain
// division by 86400 would give day 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// The calendar is counted from 1 March, so that the leap day closes the year
// and month lengths follow a fixed 153-days-per-5-months pattern.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the end of the previous year, so 2024-02-29 is the last day of
  // the year that began in March 2023.
  const std::int64_t march_year = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(march_year, 400);
  const std::int64_t year_of_era = march_year - era * 400;  // 0-399
  const std::int64_t month_from_march = month > 2 ? month - 3 : month + 9;
  // The month term gives the days before each month: 0, 31, 61, 92 for March to June.
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01 the era is 4 and the day of era 135080: 584388 + 135080 - 719468 = 0.
  return era * kDaysPerEra + day_of_era - kEpochShift;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t shifted = days + kEpochShift;
  const std::int64_t era = floor_div(shifted, kDaysPerEra);
  const std::int64_t day_of_era = shifted - era * kDaysPerEra;  // 0-146096
  // Remove the leap days before this one to find the year within the era.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / (kDaysPerEra - 1)) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month term of days_from_civil: day 30 gives 0, March, and day 31 gives 1, April.
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  CivilDate date;
  date.day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  date.month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  // Undoes the shift made for January and February.
  date.year = year_of_era + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

// Returns 1 for Monday to 7 for Sunday. Day 0 gives 3 + 1 = 4, Thursday.
unsigned weekday_from_days(std::int64_t days) {
  // 1970-01-01 was a Thursday.
  const std::int64_t shifted = days + 3;
  return static_cast<unsigned>(shifted - floor_div(shifted, 7) * 7) + 1;
}

// Ranges are not checked; a second of 60 simply carries into the next minute.
std::int64_t unix_from_civil(const CivilDateTime& time) {
  return days_from_civil(time.year, time.month, time.day) * kSecondsPerDay + time.hour * 3600 +
         time.minute * 60 + time.second;
}

CivilDateTime civil_from_unix(std::int64_t unix_seconds) {
  const std::int64_t days = floor_div(unix_seconds, kSecondsPerDay);
  // Rounding the day down keeps this within 0 to 86399: second -1 gives 86399, or 23:59:59.
  const auto second_of_day = static_cast<unsigned>(unix_seconds - days * kSecondsPerDay);
  const CivilDate date = civil_from_days(days);
  return {date.year, date.month, date.day, second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60};
}

// ---------------------------------------------------------------- parsing

namespace {

// The take methods move the position only on a match, so a failed one can be followed by another
// attempt, as with T and t.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool peek_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool peek_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  bool take(char c) {
    if (!peek_is(c)) return false;
    ++pos_;
    return true;
  }

  // Exactly `count` decimal digits.
  bool take_digits(std::size_t count, unsigned& out) {
    // pos_ does not pass the end, so this subtraction cannot wrap.
    if (text_.size() - pos_ < count) return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }

  // Has no bounds check; call it only after a peek has succeeded.
  char next() { return text_[pos_++]; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<OffsetDateTime> parse_rfc3339(std::string_view text) {
  TextCursor in(text);
  CivilDateTime local;
  unsigned year = 0;
  if (!in.take_digits(4, year) || !in.take('-') || !in.take_digits(2, local.month) || !in.take('-') ||
      !in.take_digits(2, local.day) || !(in.take('T') || in.take('t')) || !in.take_digits(2, local.hour) ||
      !in.take(':') || !in.take_digits(2, local.minute) || !in.take(':') || !in.take_digits(2, local.second))
    return std::nullopt;
  local.year = year;
  // Second 60 is a leap second; it is read as the instant one second after
  // :59, which is where Unix time, and so every round, puts it.
  if (!is_valid_civil_date(local.year, local.month, local.day) || local.hour > 23 || local.minute > 59 ||
      local.second > 60)
    return std::nullopt;

  std::uint32_t nanoseconds = 0;
  if (in.take('.')) {
    if (!in.peek_digit()) return std::nullopt;
    std::uint32_t scale = 100'000'000;
    while (in.peek_digit()) {
      // Digits are weighted from the left: .25 gives 200,000,000 + 50,000,000.
      nanoseconds += static_cast<std::uint32_t>(in.next() - '0') * scale;
      scale /= 10;  // past the ninth digit the scale is 0 and digits are dropped
    }
  }

  std::int32_t offset = 0;
  if (!in.take('Z') && !in.take('z')) {
    // Noted before take consumes the sign.
    const bool negative = in.peek_is('-');
    if (!in.take('+') && !in.take('-')) return std::nullopt;
    unsigned hours = 0;
    unsigned minutes = 0;
    if (!in.take_digits(2, hours) || !in.take(':') || !in.take_digits(2, minutes)) return std::nullopt;
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = static_cast<std::int32_t>(hours * 3600 + minutes * 60);
    if (negative) offset = -offset;
  }
  if (!in.at_end()) return std::nullopt;

  // Local time runs ahead of UTC for a positive offset, so 12:00+02:00 is 10:00 UTC.
  return OffsetDateTime{unix_from_civil(local) - offset, nanoseconds, offset};
}

// ---------------------------------------------------------------- formatting

namespace {

DateFormatError cannot_format(std::string_view component) {
  std::string reason = "The ";
  reason += component;
  reason += " component cannot be formatted into the requested format.";
  return DateFormatError{std::move(reason)};
}

// Digits are produced from the last to the first and then reversed. Twenty hold the largest 64-bit
// value, and one wider than width is written in full.
void append_padded(std::string& out, std::uint64_t value, int width) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = count; i < width; ++i) out += '0';
  while (count > 0) out += digits[--count];
}

}  // namespace

Expected<std::string, DateFormatError> format_rfc3339(const OffsetDateTime& time, FractionPrecision precision) {
  if (time.nanoseconds > 999'999'999) return cannot_format("nanosecond");
  // Far beyond year 9999 either way; also keeps the offset addition from overflowing.
  constexpr std::int64_t kFarOut = std::int64_t{1} << 60;
  if (time.unix_seconds > kFarOut || time.unix_seconds < -kFarOut) return cannot_format("year");
  // The year is checked after adding the offset, because the local year is the one printed.
  const CivilDateTime local = civil_from_unix(time.unix_seconds + time.offset_seconds);
  if (local.year < 0 || local.year > 9999) return cannot_format("year");
  if (time.offset_seconds % 60 != 0) return cannot_format("offset_second");
  const std::int64_t offset_minutes = time.offset_seconds / 60;
  const std::uint64_t offset_magnitude = static_cast<std::uint64_t>(offset_minutes < 0 ? -offset_minutes : offset_minutes);
  if (offset_magnitude >= 24 * 60) return cannot_format("offset_hour");

  std::string out;
  // The longest result: 19 characters for date and time, 10 for the fraction, 6 for the offset.
  out.reserve(35);
  append_padded(out, static_cast<std::uint64_t>(local.year), 4);
  out += '-';
  append_padded(out, local.month, 2);
  out += '-';
  append_padded(out, local.day, 2);
  out += 'T';
  append_padded(out, local.hour, 2);
  out += ':';
  append_padded(out, local.minute, 2);
  out += ':';
  append_padded(out, local.second, 2);

  std::uint32_t fraction = time.nanoseconds;
  int digits = 9;
  if (precision == FractionPrecision::Milliseconds) {
    // Cuts off, without rounding: 999,999,999 gives 999, so the seconds need no carry.
    fraction /= 1'000'000;
    digits = 3;
  }
  if (fraction != 0) {
    // Drops trailing zeros while digits tracks the width still needed: 5,000,000 ns becomes 5 with
    // width 3, written .005.
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    out += '.';
    append_padded(out, fraction, digits);
  }

  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    out += offset_minutes < 0 ? '-' : '+';
    append_padded(out, offset_magnitude / 60, 2);
    out += ':';
    append_padded(out, offset_magnitude % 60, 2);
  }
  return out;
}

}  // namespace lateryn
