/*
 * Checks the conversions between calendar dates, Unix seconds and RFC 3339 text, against listed
 * values and against each other. The calendar tests pin day counts, weekdays, month lengths and
 * second counts; the text tests pin what parses, what is refused and what the formatter writes. An
 * instant travels as Unix seconds, nanoseconds and the offset it was written in, so the same
 * instant can have several texts. Table rows are streamed into the failure messages, so a broken
 * row names itself.
 */
#include "lateryn/base/rfc3339.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lateryn::test {
namespace {

// Equals day 24106, the count listed for 2036-01-01 below, times 86400 seconds.
constexpr std::int64_t k2036 = 2082758400;  // 2036-01-01T00:00:00Z

TEST(Calendar, KnownDays) {
  struct Case {
    std::int64_t year;
    unsigned month;
    unsigned day;
    std::int64_t days;
    // Runs from 1 for Monday to 7 for Sunday: the epoch, a Thursday, is 4, and 2100-02-28, a
    // Sunday, is 7.
    unsigned weekday;
  };
  // The rows sit where day arithmetic tends to slip: around the end of February, at the epoch, and
  // in years 0 and -1. Year 0 exists and is a leap year, so 0000-01-01 lies 31 + 29 = 60 days
  // before 0000-03-01.
  const Case cases[] = {
      {1970, 1, 1, 0, 4},         {1969, 12, 31, -1, 3},     {2000, 3, 1, 11017, 3},
      {2000, 2, 29, 11016, 2},    {2036, 1, 1, 24106, 2},    {1, 1, 1, -719162, 1},
      {0, 3, 1, -719468, 3},      {0, 1, 1, -719528, 6},     {9999, 12, 31, 2932896, 5},
      {1900, 3, 1, -25508, 4},    {2100, 2, 28, 47540, 7},   {-1, 12, 31, -719529, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    // The reverse direction is checked from the listed count, not from the result above, so two
    // errors that cancel out cannot pass.
    EXPECT_EQ(civil_from_days(c.days), (CivilDate{c.year, c.month, c.day})) << c.days;
    EXPECT_EQ(weekday_from_days(c.days), c.weekday) << c.days;
  }
}

TEST(Calendar, DayCountsWalkTheCalendarWithoutGaps) {
  // Walk day by day across more than one 400-year cycle on both sides of the epoch.
  CivilDate date{1569, 1, 1};
  // The date is advanced by hand with days_in_month alone, which gives the two conversions an
  // independent calendar to agree with.
  for (std::int64_t days = days_from_civil(1569, 1, 1); days < days_from_civil(2431, 1, 1); ++days) {
    // Fatal on purpose: after one mismatch the remaining days, out of more than 300,000, would
    // only repeat the failure.
    ASSERT_EQ(civil_from_days(days), date) << days;
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days);
    if (++date.day > days_in_month(date.year, date.month)) {
      date.day = 1;
      if (++date.month > 12) {
        date.month = 1;
        ++date.year;
      }
    }
  }
}

TEST(Calendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_TRUE(is_leap_year(0));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_FALSE(is_leap_year(2023));
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  EXPECT_EQ(days_in_month(2100, 2), 28u);
  EXPECT_EQ(days_in_month(2036, 4), 30u);
  EXPECT_EQ(days_in_month(2036, 12), 31u);
  // A month number outside 1 to 12 yields length 0 instead of a neighbouring month's length.
  EXPECT_EQ(days_in_month(2036, 13), 0u);
  EXPECT_EQ(days_in_month(2036, 0), 0u);
  EXPECT_FALSE(is_valid_civil_date(2023, 2, 29));
  EXPECT_FALSE(is_valid_civil_date(2036, 6, 0));
}

TEST(Calendar, UnixSeconds) {
  EXPECT_EQ(unix_from_civil({2036, 1, 1, 0, 0, 0}), k2036);
  EXPECT_EQ(unix_from_civil({2023, 8, 23, 15, 9, 27}), 1692803367);  // quicknet genesis
  EXPECT_EQ(civil_from_unix(1692803367), (CivilDateTime{2023, 8, 23, 15, 9, 27}));
  // Seconds before the epoch must round down to the earlier day: -1 is second 86399 of day -1.
  // Division that truncates towards zero would land on 1970-01-01 with a negative time.
  EXPECT_EQ(civil_from_unix(-1), (CivilDateTime{1969, 12, 31, 23, 59, 59}));
  // An exact multiple is the opposite trap: -86400 is midnight of day -1 and must not slip to day
  // -2.
  EXPECT_EQ(civil_from_unix(-86400), (CivilDateTime{1969, 12, 31, 0, 0, 0}));
  EXPECT_EQ(unix_from_civil({1969, 12, 31, 23, 59, 59}), -1);
}

TEST(Rfc3339, Parses) {
  struct Case {
    const char* text;
    std::int64_t unix_seconds;
    std::uint32_t nanoseconds;
    std::int32_t offset;
  };
  // The expected seconds are the written local time minus the offset: 19:30 at -04:30 gives 19:30
  // + 4:30 = 24:00, which is midnight of 2036-01-01 in UTC. The range limit applies to the written
  // year, so 0000-01-01 at +01:00 parses although its instant falls 3600 seconds before year 0.
  const Case cases[] = {
      {"2036-01-01T00:00:00Z", k2036, 0, 0},
      {"2036-01-01T03:00:00+03:00", k2036, 0, 10800},
      {"2035-12-31T19:30:00-04:30", k2036, 0, -16200},
      {"2036-01-01T00:00:00-00:00", k2036, 0, 0},
      {"2036-01-01T00:00:00.5Z", k2036, 500'000'000, 0},
      {"2036-01-01T00:00:00.000900Z", k2036, 900'000, 0},
      {"2036-01-01T00:00:00.123456789Z", k2036, 123'456'789, 0},
      {"2036-01-01T00:00:00.1234567891234Z", k2036, 123'456'789, 0},  // digits past nanoseconds dropped
      {"2036-01-01T00:00:00.0Z", k2036, 0, 0},
      {"2024-02-29T23:59:59Z", 1709251199, 0, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0},
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"1969-12-31T23:59:59Z", -1, 0, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"0000-01-01T00:00:00+01:00", -62167222800, 0, 3600},  // an instant in year -1
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
      {"2036-06-15T12:34:56+23:59", 2097146096 - 86340, 0, 86340},
      {"2036-01-01t00:00:00z", k2036, 0, 0},                         // RFC 3339 allows lower case
      {"2016-12-31T23:59:60.25Z", 1483228800, 250'000'000, 0},        // a leap second: one after :59
      {"2017-01-01T02:59:60+03:00", 1483228800, 0, 10800},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    // Compares the offset along with the instant, since a parser that normalised to UTC would lose
    // what the formatter needs to write the text back.
    EXPECT_EQ(*parsed, (OffsetDateTime{c.unix_seconds, c.nanoseconds, c.offset})) << c.text;
  }
}

TEST(Rfc3339, Refuses) {
  // The whole text has to match: surrounding blanks are not trimmed, and a valid prefix followed
  // by extra characters is refused. Day limits depend on month and year, hence April 31 and
  // February 29 in 2023 and 1900.
  for (const char* text : {
           "",
           "2036-01-01",
           "2036-01-01T00:00Z",         // seconds are required
           "2036-01-01T00:00:00",       // so is the offset
           "2036-01-01 00:00:00Z",      // space separator
           "2036-01-01T00:00:00.Z",     // a fraction needs a digit
           "2036-01-01T00:00:00,5Z",
           "2036-1-01T00:00:00Z",
           "36-01-01T00:00:00Z",
           "20360-01-01T00:00:00Z",
           "+2036-01-01T00:00:00Z",
           "2036-00-01T00:00:00Z",
           "2036-13-01T00:00:00Z",
           "2036-01-00T00:00:00Z",
           "2036-01-32T00:00:00Z",
           "2036-04-31T00:00:00Z",
           "2023-02-29T00:00:00Z",
           "1900-02-29T00:00:00Z",
           "2036-01-01T24:00:00Z",
           "2036-01-01T00:60:00Z",
           "2036-01-01T00:00:61Z",      // second 60 is the last one
           "2036-01-01T00:00:00+03",
           "2036-01-01T00:00:00+0300",
           "2036-01-01T00:00:00+24:00",
           "2036-01-01T00:00:00+03:60",
           "2036-01-01T00:00:00+3:00",
           "2036-01-01T00:00:00Z ",
           " 2036-01-01T00:00:00Z",
           "2036-01-01T00:00:00ZZ",
           "2036-01-01T00:00:00+03:00Z",
           "2036-0a-01T00:00:00Z",
           "2036-01-01T-1:00:00Z",
       }) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

TEST(Rfc3339, Formats) {
  using P = FractionPrecision;
  struct Case {
    OffsetDateTime time;
    P precision;
    const char* text;
  };
  // Fractions lose their trailing zeros and vanish, point included, when nothing is left. Extra
  // digits are cut, not rounded: 999'999'999 ns at millisecond precision gives .999, so a text
  // never moves into the next second.
  const Case cases[] = {
      {{k2036, 0, 0}, P::Milliseconds, "2036-01-01T00:00:00Z"},
      {{k2036 + 43200, 500'000'000, 0}, P::Milliseconds, "2036-01-01T12:00:00.5Z"},
      {{k2036 + 43200, 900'000, 0}, P::Milliseconds, "2036-01-01T12:00:00Z"},  // sub-millisecond dropped
      {{k2036, 120'000'000, 0}, P::Milliseconds, "2036-01-01T00:00:00.12Z"},
      {{k2036, 999'999'999, 0}, P::Milliseconds, "2036-01-01T00:00:00.999Z"},
      {{k2036, 900'000, 0}, P::Nanoseconds, "2036-01-01T00:00:00.0009Z"},
      {{k2036, 123'456'789, 0}, P::Nanoseconds, "2036-01-01T00:00:00.123456789Z"},
      {{k2036, 1, 0}, P::Nanoseconds, "2036-01-01T00:00:00.000000001Z"},
      {{k2036, 0, 10800}, P::Milliseconds, "2036-01-01T03:00:00+03:00"},  // keeps its own offset
      {{k2036, 0, -16200}, P::Milliseconds, "2035-12-31T19:30:00-04:30"},
      {{k2036, 0, 86340}, P::Milliseconds, "2036-01-01T23:59:00+23:59"},
      {{-62167219200, 0, 0}, P::Milliseconds, "0000-01-01T00:00:00Z"},
      {{253402300799, 0, 0}, P::Milliseconds, "9999-12-31T23:59:59Z"},
      {{-1, 0, 0}, P::Nanoseconds, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    const auto text = format_rfc3339(c.time, c.precision);
    ASSERT_TRUE(text.ok()) << c.text << ": " << text.error().reason;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(Rfc3339, FormattingRefusals) {
  const std::string year = "The year component cannot be formatted into the requested format.";
  const std::string offset_second = "The offset_second component cannot be formatted into the requested format.";
  struct Case {
    OffsetDateTime time;
    std::string reason;
  };
  // The year is judged after the offset is applied: 9999-12-31T23:59:59Z is fine in UTC but falls
  // in year 10000 at +01:00. The largest 64-bit count with a positive offset must also end in this
  // refusal, although adding 3600 to it does not fit the type. An offset of 86400 has no odd
  // seconds, so it is the hour, 24, that fails.
  const Case cases[] = {
      {{253402300800, 0, 0}, year},                 // 10000-01-01
      {{253402300799, 0, 3600}, year},              // 10000 in its own offset
      {{-62167219201, 0, 0}, year},                 // year -1
      {{-62167219200, 0, -3600}, year},
      {{std::numeric_limits<std::int64_t>::max(), 0, 3600}, year},
      {{k2036, 0, 10830}, offset_second},           // +03:00:30
      {{k2036, 0, -1}, offset_second},
      {{k2036, 0, 86400}, "The offset_hour component cannot be formatted into the requested format."},
  };
  for (const Case& c : cases) {
    const auto text = format_rfc3339(c.time, FractionPrecision::Milliseconds);
    ASSERT_FALSE(text.ok()) << c.reason;
    EXPECT_EQ(text.error().reason, c.reason);
  }
}

TEST(Rfc3339, FormatReadsBack) {
  // Each text is already in the formatter's own form: upper case, at most three fraction digits,
  // no trailing zeros. Only such texts come back unchanged; one ending in -00:00 would return with
  // Z.
  for (const char* text : {"2036-01-01T00:00:00Z", "2036-02-29T23:59:59.999-11:59", "1999-12-31T23:59:59.5+14:00",
                           "0001-01-01T00:00:00.001Z"}) {
    const auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(format_rfc3339(*parsed, FractionPrecision::Milliseconds).value(), text);
  }
}

}  // namespace
}  // namespace lateryn::test
