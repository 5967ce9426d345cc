#include "headers/expiry.h"

#include "frame/voqserv.h"

namespace voq::headers {

namespace {

constexpr long long kSecondsPerDay = 86400;

// clang-format off
constexpr std::string_view kWeekdayNames[] = {
  "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};
constexpr std::string_view kMonthNames[] = {
  "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

// What a qualifier adds, by the letters it begins with. MI comes first: every
// other qualifier counts by its first letter alone, so MO is months.
struct Unit {
  std::string_view prefix;
  bool counts_months;
  long long factor;  // months or seconds per unit
};
constexpr Unit kUnits[] = {
  { "MI", false, 60             },  // minutes
  { "Y",  true,  12             },  // years
  { "M",  true,  1              },  // months
  { "D",  false, kSecondsPerDay },  // days
  { "H",  false, 3600           },  // hours
  { "S",  false, 1              },  // seconds
};
// clang-format on

constexpr long long FloorDiv(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1 January 1970 of a Gregorian date (any year, proleptic).
constexpr long long DaysFromCivil(long long year, int month, int day) {
  year -= month <= 2;
  long long era = FloorDiv(year, 400);
  long long year_of_era = year - era * 400;
  long long day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}
static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(2001, 3, 3) - DaysFromCivil(2001, 1, 31) == 31);
static_assert(DaysFromCivil(2000, 3, 1) - DaysFromCivil(2000, 2, 1) == 29);
static_assert(DaysFromCivil(2100, 3, 1) - DaysFromCivil(2100, 2, 1) == 28);

struct Date {
  long long year;
  int month;
  int day;
};

constexpr Date CivilFromDays(long long days) {
  days += 719468;
  long long era = FloorDiv(days, 146097);
  long long day_of_era = days - era * 146097;
  long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  long long shifted_month = (5 * day_of_year + 2) / 153;  // March is 0
  int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return Date{year_of_era + era * 400 + (month <= 2), month, day};
}

// The moment `months` and `seconds` after `now`, or false when it lies past
// the latest representable year. Months move the day of the month by the
// lengths of the current month and the months after it, so one month from
// 31 January is day 62 of January: 3 March in a common year.
bool AddToMoment(UtcSeconds now, long long months, long long seconds, UtcSeconds* moment) {
  long long days = FloorDiv(now, kSecondsPerDay);
  long long time_of_day = now - days * kSecondsPerDay;
  Date today = CivilFromDays(days);
  long long month_index;
  if (__builtin_add_overflow(today.year * 12 + (today.month - 1), months, &month_index)) return false;
  long long year = FloorDiv(month_index, 12);
  if (year > kLatestYear) return false;
  int month = static_cast<int>(month_index - year * 12) + 1;
  days += DaysFromCivil(year, month, 1) - DaysFromCivil(today.year, today.month, 1);
  long long total;
  if (__builtin_mul_overflow(days, kSecondsPerDay, &total) || __builtin_add_overflow(total, time_of_day, &total) ||
      __builtin_add_overflow(total, seconds, &total))
    return false;
  if (BreakDownUtc(total).year > kLatestYear) return false;
  *moment = total;
  return true;
}

// Hands out the words of a value: runs of blanks separate, and any other
// character, a tab included, belongs to a word.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}
  bool Next(std::string_view* word) {
    size_t start = text_.find_first_not_of(' ', pos_);
    if (start == std::string_view::npos) return false;
    size_t end = text_.find(' ', start);
    if (end == std::string_view::npos) end = text_.size();
    *word = text_.substr(start, end - start);
    pos_ = end;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// No character but a decimal digit; an empty word passes, though Words never
// hands one out. (VOQCount's IsIncrement differs: it refuses an empty text.)
bool HoldsOnlyDigits(std::string_view word) {
  for (char c : word)
    if (c < '0' || c > '9') return false;
  return true;
}

// The word's decimal value, or false when it exceeds a 64-bit count (leading
// zeros cost nothing, so a long word of zeros and a small number fits).
bool DecimalValue(std::string_view digits, long long* value) {
  long long n = 0;
  for (char c : digits)
    if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n)) return false;
  *value = n;
  return true;
}

const Unit* FindUnit(std::string_view qualifier) {
  for (const Unit& unit : kUnits) {
    if (StartsWithWord(qualifier, unit.prefix)) return &unit;
  }
  return nullptr;
}

Expiry Failure(Expiry::Status status, std::string_view word) {
  Expiry expiry;
  expiry.status = status;
  expiry.word = word;
  return expiry;
}

char* TwoDigits(long long value, char* out) {
  *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

char* Append(std::string_view text, char* out) {
  for (char c : text) *out++ = c;
  return out;
}

// The IMF-fixdate form, "Wed, 25 Dec 2086 00:00:00 GMT": every HTTP client
// reads it. Its year has four digits, so a later moment is written as the
// last it holds.
std::string_view FormatFullYearDate(CalendarTime time, char (&out)[kDateTextSize]) {
  if (time.year > 9999) time = CalendarTime{9999, 12, 31, 23, 59, 59, 5};
  if (time.year < 0) time.year = 0;  // not reached: an expiry is never before now
  char* p = out;
  p = Append(kWeekdayNames[time.weekday].substr(0, 3), p);
  p = Append(", ", p);
  p = TwoDigits(time.day, p);
  *p++ = ' ';
  p = Append(kMonthNames[time.month - 1], p);
  *p++ = ' ';
  p = TwoDigits(time.year / 100, p);
  p = TwoDigits(time.year % 100, p);
  *p++ = ' ';
  p = TwoDigits(time.hour, p);
  *p++ = ':';
  p = TwoDigits(time.minute, p);
  *p++ = ':';
  p = TwoDigits(time.second, p);
  p = Append(" GMT", p);
  return std::string_view(out, static_cast<size_t>(p - out));
}

}  // namespace

CalendarTime BreakDownUtc(UtcSeconds moment) {
  long long days = FloorDiv(moment, kSecondsPerDay);
  int time_of_day = static_cast<int>(moment - days * kSecondsPerDay);
  Date date = CivilFromDays(days);
  int weekday = static_cast<int>(days % 7 + 7 + 4) % 7;  // 1 January 1970 was a Thursday
  return CalendarTime{date.year,           date.month,         date.day, time_of_day / 3600,
                      time_of_day / 60 % 60, time_of_day % 60, weekday};
}

std::string_view FormatHttpDate(const CalendarTime& time, long long current_year, char (&out)[kDateTextSize]) {
  if (!TwoDigitYearIsRead(time.year, current_year)) return FormatFullYearDate(time, out);
  // The two-digit year of %y: the year's last two digits, without a sign.
  long long year_digits = time.year % 100;
  if (year_digits < 0) year_digits = -year_digits;
  char* p = out;
  p = Append(kWeekdayNames[time.weekday], p);
  p = Append(", ", p);
  p = TwoDigits(time.day, p);
  *p++ = '-';
  p = Append(kMonthNames[time.month - 1], p);
  *p++ = '-';
  p = TwoDigits(year_digits, p);
  *p++ = ' ';
  p = TwoDigits(time.hour, p);
  *p++ = ':';
  p = TwoDigits(time.minute, p);
  *p++ = ':';
  p = TwoDigits(time.second, p);
  p = Append(" GMT", p);
  return std::string_view(out, static_cast<size_t>(p - out));
}

std::string_view FormatFixedDate(const CalendarTime& time, char (&out)[kDateTextSize]) {
  return FormatFullYearDate(time, out);
}

Expiry ComputeExpiry(std::string_view value, UtcSeconds now) {
  Expiry expiry;
  expiry.moment = now;
  long long months = 0;
  long long seconds = 0;
  Words words(value);
  std::string_view number;
  while (words.Next(&number) && number != "NOW") {
    if (!HoldsOnlyDigits(number)) return Failure(Expiry::kNotNumeric, number);
    std::string_view qualifier;
    if (!words.Next(&qualifier)) return Failure(Expiry::kNoQualifier, number);
    const Unit* unit = FindUnit(qualifier);
    if (unit == nullptr) return Failure(Expiry::kUnknownQualifier, qualifier);
    // Totals are kept in 64 bits; a term that would take the moment beyond
    // what a broken-down time holds is refused rather than wrapped.
    long long n;
    long long& total = unit->counts_months ? months : seconds;
    if (!DecimalValue(number, &n) || __builtin_mul_overflow(n, unit->factor, &n) ||
        __builtin_add_overflow(total, n, &total) || !AddToMoment(now, months, seconds, &expiry.moment))
      return Failure(Expiry::kOutOfRange, number);
  }
  return expiry;
}

}  // namespace voq::headers
