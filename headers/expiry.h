// Expiry times: an EXPIRES value such as "2 hours 30 minutes", "1 year 6
// months" or "NOW" turned into a moment in UTC, and the date form of the
// Expires and Date lines.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

namespace voq::headers {

// Seconds since 1 January 1970 00:00:00 UTC. Every computation is in UTC and
// never touches the process's time zone.
using UtcSeconds = long long;

// A moment broken into its UTC calendar fields.
struct CalendarTime {
  long long year;  // e.g. 2001
  int month;       // 1 to 12
  int day;         // 1 to 31
  int hour;
  int minute;
  int second;
  int weekday;  // 0 Sunday to 6 Saturday
};

// The latest year the C library's broken-down time holds (its year field is
// an int counted from 1900): an expiry beyond it cannot be represented.
inline constexpr long long kLatestYear = INT_MAX + 1900LL;

// The calendar fields of `moment`, with Gregorian months for any year.
CalendarTime BreakDownUtc(UtcSeconds moment);

// Room for the longest date text, "Wednesday, 31-Dec-99 23:59:59 GMT".
inline constexpr size_t kDateTextSize = 40;

// Whether every client reads the two-digit year of `year` in its century, in
// `current_year`: HTTP's rule takes a year more than 50 years ahead for one in
// the past, and common clients use a fixed pivot instead (some read 69 as
// 1969, others 70 as 2070), so the safe years are 1971 to 2068, and fewer
// than 50 years ahead.
constexpr bool TwoDigitYearIsRead(long long year, long long current_year) {
  return year >= 1971 && year <= 2068 && year - current_year < 50;
}

// `time` in the RFC 850 form of HTTP/1.0, "Saturday, 03-Mar-01 10:00:00 GMT",
// with English names whatever the process's locale; written into `out`. A
// year that form would have read wrongly in `current_year` is written in
// HTTP's preferred form with all its digits, "Wed, 25 Dec 2086 00:00:00 GMT",
// and a moment past the last that form holds as "Fri, 31 Dec 9999 23:59:59 GMT".
std::string_view FormatHttpDate(const CalendarTime& time, long long current_year, char (&out)[kDateTextSize]);

// `time` in the IMF-fixdate form alone, "Wed, 25 Dec 2086 00:00:00 GMT", the
// one a cookie's Expires attribute is read in; a moment past the last that
// form holds as "Fri, 31 Dec 9999 23:59:59 GMT".
std::string_view FormatFixedDate(const CalendarTime& time, char (&out)[kDateTextSize]);

// The outcome of reading an EXPIRES value.
struct Expiry {
  enum Status {
    kOk,
    kNotNumeric,        // a word in number position is not all digits (word)
    kNoQualifier,       // a number is the last word (word)
    kUnknownQualifier,  // a qualifier fits no unit (word, as written)
    kOutOfRange,        // the term of number `word` takes the moment past kLatestYear
  };
  Status status = kOk;
  std::string_view word;  // the word the status names, inside the value
  UtcSeconds moment = 0;  // kOk: the expiry moment
};

// Reads `value` and adds its terms to `now`. Words are separated by runs of
// blanks; "NOW" (in capitals) ends the reading, and nothing at all means now.
Expiry ComputeExpiry(std::string_view value, UtcSeconds now);

}  // namespace voq::headers
