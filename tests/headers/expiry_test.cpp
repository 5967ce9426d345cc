/*
 * Checks the expiry calculation and the HTTP date text, both against the C library and against
 * dates written out by hand. A spread of moments goes through BreakDownUtc and FormatHttpDate and
 * is compared with gmtime_r and strftime; a table of values goes through ComputeExpiry, each with
 * its own current time, so no clock is read. Results are mostly compared as date text, which shows
 * a wrong day at once, while years past 9999 need a comparison by field.
 */
#include "headers/expiry.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <time.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/fake_host.h"

namespace voq::headers {
namespace {

using testing::Utc;

// The moment's date text as written in the year `now` lies in (by default the
// moment's own, as for the Date line).
std::string Format(UtcSeconds moment, UtcSeconds now) {
  // The std::string takes its own copy, so the result outlives this buffer.
  char text[kDateTextSize];
  return std::string(FormatHttpDate(BreakDownUtc(moment), BreakDownUtc(now).year, text));
}
std::string Format(UtcSeconds moment) { return Format(moment, moment); }

// What the C library writes for the same moment in the C locale: the RFC 850
// form, or the form with the whole year.
std::string FormatWithStrftime(time_t moment, const char* format = "%A, %d-%b-%y %H:%M:%S GMT") {
  struct tm fields;
  EXPECT_NE(gmtime_r(&moment, &fields), nullptr);
  // A locale object of its own keeps the names of days and months English whatever locale the
  // process runs in, and leaves the process locale alone.
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char text[128];
  size_t n = strftime_l(text, sizeof text, format, &fields, c_locale);
  freelocale(c_locale);
  return std::string(text, n);
}
constexpr const char* kFullYear = "%a, %d %b %Y %H:%M:%S GMT";

// The loop's step is 284461 seconds, that is 3 days, 7 hours, 1 minute and 1 second, so the time
// of day drifts along with the date; it adds about 33,000 moments. The fixed ones sit at edges:
// the second before 1970, leap days, the end of February 2100, which has no 29th, and both sides
// of the year 10000.
std::vector<time_t> SpreadOfMoments() {
  std::vector<time_t> moments = {
      0,
      -1,
      Utc(1900, 1, 1),
      Utc(1969, 12, 31, 23, 59, 59),
      Utc(1996, 2, 29, 12),
      Utc(1999, 12, 31, 23, 59, 59),
      Utc(2000, 2, 29),
      Utc(2001, 3, 3, 10),
      Utc(2038, 1, 19, 3, 14, 8),
      Utc(2100, 2, 28, 23, 59, 59),
      Utc(2100, 3, 1),
      Utc(9999, 12, 31, 23, 59, 59),
      Utc(10000, 1, 1),
  };
  // A day and a few hours at a time from 1850 to 2150, through every
  // weekday, month and leap rule.
  for (time_t t = Utc(1850, 1, 1); t < Utc(2150, 1, 1); t += 86400 * 3 + 3600 * 7 + 61) moments.push_back(t);
  return moments;
}

TEST(FormatHttpDate, EqualsStrftimeInTheCLocale) {
  for (time_t moment : SpreadOfMoments()) {
    // The year serves as both the year written and the current year, so the distance between them
    // is zero and only the range of years decides here. Years past 9999 have no four-digit form,
    // and the text stays at the last second of 9999.
    long long year = BreakDownUtc(moment).year;
    if (TwoDigitYearIsRead(year, year))
      ASSERT_EQ(Format(moment), FormatWithStrftime(moment)) << moment;
    else if (year <= 9999)
      ASSERT_EQ(Format(moment), FormatWithStrftime(moment, kFullYear)) << moment;
    else
      ASSERT_EQ(Format(moment), "Fri, 31 Dec 9999 23:59:59 GMT") << moment;
  }
}

TEST(FormatHttpDate, TwoDigitYearsOnlyWhereEveryClientReadsThemRight) {
  // Some clients read 69 as 1969, others 70 as 2070; HTTP's own rule reads
  // a year 50 or more years ahead as one in the past.
  EXPECT_FALSE(TwoDigitYearIsRead(1970, 1970));
  // Two limits meet here. The years 1971 to 2068 are the range in which the two digits can be used
  // at all, and within it the year must be less than 50 ahead: from 2001, 2050 is 49 ahead and
  // passes, 2051 is 50 ahead and fails. 2069 fails from 2026 by the range, though it is only 43
  // ahead.
  EXPECT_TRUE(TwoDigitYearIsRead(1971, 1971));
  EXPECT_TRUE(TwoDigitYearIsRead(2068, 2026));
  EXPECT_FALSE(TwoDigitYearIsRead(2069, 2026));
  EXPECT_TRUE(TwoDigitYearIsRead(2050, 2001));
  EXPECT_FALSE(TwoDigitYearIsRead(2051, 2001));
  const time_t christmas = Utc(2026, 12, 25);
  EXPECT_EQ(Format(Utc(2068, 12, 25), christmas), "Tuesday, 25-Dec-68 00:00:00 GMT");
  EXPECT_EQ(Format(Utc(2069, 1, 1), christmas), "Tue, 01 Jan 2069 00:00:00 GMT");
  EXPECT_EQ(Format(Utc(2086, 12, 25), christmas), "Wed, 25 Dec 2086 00:00:00 GMT");
  EXPECT_EQ(Format(Utc(2050, 12, 31, 23, 59, 59), Utc(2001, 1, 1)), "Saturday, 31-Dec-50 23:59:59 GMT");
  EXPECT_EQ(Format(Utc(2051, 1, 1), Utc(2001, 1, 1)), "Sun, 01 Jan 2051 00:00:00 GMT");
  EXPECT_EQ(Format(Utc(9999, 12, 31, 23, 59, 59), christmas), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(Format(Utc(10000, 1, 1), christmas), "Fri, 31 Dec 9999 23:59:59 GMT");
}

TEST(FormatHttpDate, TheLatestYearIsWrittenAsTheLastFullYearDate) {
  struct tm fields = {};
  // The field counts from 1900, so this is the year 2147483647 + 1900 = 2147485547, the last one
  // that a struct tm can hold.
  fields.tm_year = INT_MAX;  // the year kLatestYear
  fields.tm_mon = 11;
  fields.tm_mday = 31;
  fields.tm_hour = 23;
  fields.tm_min = 59;
  fields.tm_sec = 59;
  time_t last = timegm(&fields);
  EXPECT_EQ(Format(last), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(BreakDownUtc(last).year, kLatestYear);
  // One second later gmtime_r would have no room for the year; BreakDownUtc still has to count on
  // correctly.
  EXPECT_EQ(BreakDownUtc(last + 1).year, kLatestYear + 1);
}

TEST(BreakDownUtc, AgreesWithGmtime) {
  for (time_t moment : SpreadOfMoments()) {
    struct tm fields;
    ASSERT_NE(gmtime_r(&moment, &fields), nullptr);
    CalendarTime t = BreakDownUtc(moment);
    // struct tm counts years from 1900 and months from 0, CalendarTime holds the full year and
    // months from 1; weekdays count from Sunday as 0 in both.
    ASSERT_EQ(t.year, fields.tm_year + 1900LL) << moment;
    ASSERT_EQ(t.month, fields.tm_mon + 1) << moment;
    ASSERT_EQ(t.day, fields.tm_mday) << moment;
    ASSERT_EQ(t.hour, fields.tm_hour) << moment;
    ASSERT_EQ(t.minute, fields.tm_min) << moment;
    ASSERT_EQ(t.second, fields.tm_sec) << moment;
    ASSERT_EQ(t.weekday, fields.tm_wday) << moment;
  }
}

TEST(FormatHttpDate, ExamplesFromTheWeek) {
  EXPECT_EQ(Format(Utc(2001, 3, 3, 10)), "Saturday, 03-Mar-01 10:00:00 GMT");
  EXPECT_EQ(Format(Utc(2001, 1, 31, 10)), "Wednesday, 31-Jan-01 10:00:00 GMT");
  EXPECT_EQ(Format(Utc(2000, 1, 2, 3, 4, 5)), "Sunday, 02-Jan-00 03:04:05 GMT");
}

// One value for ComputeExpiry, read as if the current time were `now`. Which of the last two
// fields is compared depends on the status.
struct ExpiryCase {
  time_t now;
  std::string value;
  Expiry::Status status;
  time_t expected;    // kOk: the moment
  std::string word;   // otherwise: the word named
};

// The last day of January makes a month's addition run past the end of February; the second date
// lies in a leap year and fits into March unchanged.
const time_t k31Jan2001 = Utc(2001, 1, 31);
const time_t k10Feb2000 = Utc(2000, 2, 10);

ExpiryCase Gives(std::string value, time_t expected, time_t now = k31Jan2001) {
  return ExpiryCase{now, std::move(value), Expiry::kOk, expected, ""};
}
ExpiryCase Refuses(std::string value, Expiry::Status status, std::string word, time_t now = k31Jan2001) {
  return ExpiryCase{now, std::move(value), status, 0, std::move(word)};
}

class ComputeExpiryTest : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(ComputeExpiryTest, ReadsTheValue) {
  const ExpiryCase& c = GetParam();
  // A copy on the heap with no terminator: copy() writes none and the last byte stays unset, so
  // ComputeExpiry must stop at the view's length.
  std::unique_ptr<char[]> exact(new char[c.value.size() + 1]);
  c.value.copy(exact.get(), c.value.size());
  Expiry expiry = ComputeExpiry(std::string_view(exact.get(), c.value.size()), c.now);
  // Stops here on a wrong status, since the moment or the word would then mean nothing.
  ASSERT_EQ(expiry.status, c.status) << c.value;
  if (c.status == Expiry::kOk)
    EXPECT_EQ(Format(expiry.moment), Format(c.expected)) << c.value;
  else
    EXPECT_EQ(expiry.word, c.word);
}

std::string Repeated(const std::string& term, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += term;
  return text;
}

// Months and years are added to the calendar date, and a day the month lacks runs on into the
// next: 31 January 2001 plus a month is 31 February, so 3 March, and in 2008 it is 2 March. NOW in
// capitals ends the reading, so "1 day NOW 5 hours" is one day. Qualifiers may be shortened and in
// either case, with "m" for months and "mi" for minutes. An unknown qualifier is reported before a
// number too large, and the total is checked after each term: "2147483546 years 1 year" fails at
// the second.
INSTANTIATE_TEST_SUITE_P(
    Words, ComputeExpiryTest,
    ::testing::Values(
        Gives("NOW", k31Jan2001),
        Gives("", k31Jan2001),
        Gives("   ", k31Jan2001),
        Gives("0 hours", k31Jan2001),
        Gives("1 day NOW 5 hours", Utc(2001, 2, 1)),
        Gives("NOW 5", k31Jan2001),
        Gives("2 hours 30 minutes", Utc(2001, 1, 31, 2, 30)),
        Gives("  1   hour  ", Utc(2001, 1, 31, 1)),
        Gives("36 hours", Utc(2001, 2, 1, 12)),
        Gives("1 HRS 1 h", Utc(2001, 1, 31, 2)),
        Gives("1 mi 1 MIN 1 minutes", Utc(2001, 1, 31, 0, 3)),
        Gives("1 s 1 SECONDS 1 sec", Utc(2001, 1, 31, 0, 0, 3)),
        Gives("2 d", Utc(2001, 2, 2)),
        Gives("1 month", Utc(2001, 3, 3)),
        Gives("1 mo", Utc(2001, 3, 3)),
        Gives("1 m", Utc(2001, 3, 3)),
        Gives("1 month", Utc(2000, 3, 10), k10Feb2000),
        Gives("1 year 6 months", Utc(2002, 7, 31)),
        Gives("6 months 1 year", Utc(2002, 7, 31)),
        Gives("1 y", Utc(2002, 1, 31)),
        // Month lengths for any year, the years after 2007 included.
        Gives("1 month", Utc(2027, 1, 22), Utc(2026, 12, 22)),
        Gives("1 month", Utc(2008, 3, 2), Utc(2008, 1, 31)),
        Gives("1 month", Utc(2100, 3, 3), Utc(2100, 1, 31)),
        Gives("1 year", Utc(2001, 3, 1), Utc(2000, 2, 29)),
        Gives("1 month", Utc(1995, 3, 3), Utc(1995, 1, 31)),
        Gives("1 month", Utc(2002, 1, 15), Utc(2001, 12, 15)),
        Gives("1 second", Utc(2002, 1, 1), Utc(2001, 12, 31, 23, 59, 59)),
        Gives("13 months", Utc(2002, 3, 3, 9), Utc(2001, 1, 31, 9)),
        // 64-bit totals: more than 24855 days, and numbers of more than ten digits.
        Gives("30000 days", k31Jan2001 + 30000LL * 86400),
        Gives("99999999999 seconds", k31Jan2001 + 99999999999LL),
        Gives("000000000000000000000000001 day", Utc(2001, 2, 1)),
        Gives(Repeated("1 second ", 1000), k31Jan2001 + 1000),
        Refuses("now", Expiry::kNotNumeric, "now"),
        Refuses("10h", Expiry::kNotNumeric, "10h"),
        Refuses("+5 days", Expiry::kNotNumeric, "+5"),
        Refuses("-1 day", Expiry::kNotNumeric, "-1"),
        Refuses("1\thour", Expiry::kNotNumeric, "1\thour"),
        Refuses("1 hour x", Expiry::kNotNumeric, "x"),
        Refuses("5", Expiry::kNoQualifier, "5"),
        Refuses("1 hour 5", Expiry::kNoQualifier, "5"),
        Refuses("2 weeks", Expiry::kUnknownQualifier, "weeks"),
        Refuses("1 NOW", Expiry::kUnknownQualifier, "NOW"),
        Refuses("99999999999999999999 weeks", Expiry::kUnknownQualifier, "weeks"),
        Refuses("99999999999999999999", Expiry::kNoQualifier, "99999999999999999999"),
        Refuses("99999999999999999999 seconds", Expiry::kOutOfRange, "99999999999999999999"),
        Refuses("9223372036854775807 seconds", Expiry::kOutOfRange, "9223372036854775807"),
        Refuses("9223372036854775807 months", Expiry::kOutOfRange, "9223372036854775807"),
        Refuses("1 day 2147483547 years", Expiry::kOutOfRange, "2147483547"),
        Refuses("2147483546 years 1 year", Expiry::kOutOfRange, "1")));

// Not a row of the table, because that compares date texts, and beyond 9999 these are all the
// same. From 2001, 2147483546 years lead to 2147485547, which is kLatestYear; the table refuses
// one year more.
TEST(ComputeExpiry, ReachesTheLatestYearAndNoFurther) {
  Expiry expiry = ComputeExpiry("2147483546 years", k31Jan2001);
  ASSERT_EQ(expiry.status, Expiry::kOk);
  CalendarTime t = BreakDownUtc(expiry.moment);
  EXPECT_EQ(t.year, kLatestYear);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 31);
  // No HTTP date holds such a year: the text is the last one that does.
  EXPECT_EQ(Format(expiry.moment, k31Jan2001), "Fri, 31 Dec 9999 23:59:59 GMT");
}

}  // namespace
}  // namespace voq::headers
