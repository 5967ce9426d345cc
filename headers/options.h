// The VOQUtils option table and the parsing of its option string, in the
// manner of a command line: "-V -S 200 -R OK -CT text/html -EXP '2 hours'".
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/buffer.h"

namespace voq::headers {

// One row of the option table.
struct HeaderOption {
  std::string_view abbreviation;  // an option word selects the row when it begins with these letters
  std::string_view full_name;     // the name the header block finds the row by
  bool takes_value;               // a value follows the option word
};

// clang-format off
inline constexpr HeaderOption kHeaderOptions[] = {
  { "V",   "VERSION", false },  // the status line
  { "NOD", "NODATE",  false },  // no Date line
  { "NOE", "NOEL",    false },  // no empty line at the end of the block
  { "S",   "STATUS",  true  },  // status code in the status line
  { "RED", "REDIRECT", true },  // a Location line and its status: 303 after a POST, else 302
  { "R",   "REASON",  true  },  // reason phrase in the status line
  { "CT",  "CT",      true  },  // value of the Content-Type line
  { "CE",  "CE",      true  },  // a Content-Encoding line
  { "CL",  "CL",      true  },  // a Content-Language line
  { "L",   "LENGTH",  true  },  // a Content-Length line
  { "EXP", "EXPIRES", true  },  // an Expires line
  { "U",   "URI",     true  },  // a Location line
  { "EXT", "EXTRA",   true  },  // one line of free text
  { "NOT", "NOTYPE",  false },  // recorded as present; changes no line
  { "NOC", "NOCT",    false },  // no Content-Type line
  { "H",   "HEADER",  true  },  // one more header line, "Name: value"; repeatable
  { "COO", "COOKIE",  true  },  // a Set-Cookie line: a name, a value, attributes; repeatable
};
// clang-format on
inline constexpr size_t kHeaderOptionCount = sizeof(kHeaderOptions) / sizeof(kHeaderOptions[0]);
static_assert(kHeaderOptionCount == 17);

// The first row, in table order, whose full name begins with `name`, or
// kHeaderOptionCount when none does.
constexpr size_t FindHeaderOption(std::string_view name) {
  for (size_t row = 0; row < kHeaderOptionCount; ++row)
    if (kHeaderOptions[row].full_name.substr(0, name.size()) == name) return row;
  return kHeaderOptionCount;
}

inline constexpr size_t kVersion = FindHeaderOption("VERSION");
inline constexpr size_t kNoDate = FindHeaderOption("NODATE");
inline constexpr size_t kNoEl = FindHeaderOption("NOEL");
inline constexpr size_t kStatus = FindHeaderOption("STATUS");
inline constexpr size_t kRedirect = FindHeaderOption("REDIRECT");
inline constexpr size_t kReason = FindHeaderOption("REASON");
inline constexpr size_t kCt = FindHeaderOption("CT");
inline constexpr size_t kCe = FindHeaderOption("CE");
inline constexpr size_t kCl = FindHeaderOption("CL");
inline constexpr size_t kLength = FindHeaderOption("LENGTH");
inline constexpr size_t kExpires = FindHeaderOption("EXPIRES");
inline constexpr size_t kUri = FindHeaderOption("URI");
inline constexpr size_t kExtra = FindHeaderOption("EXTRA");
inline constexpr size_t kNoType = FindHeaderOption("NOTYPE");
inline constexpr size_t kNoCt = FindHeaderOption("NOCT");
inline constexpr size_t kHeader = FindHeaderOption("HEADER");
inline constexpr size_t kCookie = FindHeaderOption("COOKIE");
static_assert(kVersion == 0 && kNoDate == 1 && kNoEl == 2 && kStatus == 3 && kRedirect == 4 && kReason == 5 &&
              kCt == 6 && kCe == 7 && kCl == 8 && kLength == 9 && kExpires == 10 && kUri == 11 && kExtra == 12 &&
              kNoType == 13 && kNoCt == 14 && kHeader == 15 && kCookie == 16);

// Extension: REDIRECT stands before REASON, so that a word beginning "RED"
// selects it; such a word selected REASON before, and no program writes one
// for a reason phrase. Its three letters leave "-R", "-RE" and "-REASON" to
// REASON.

// Extension: COOKIE takes more than one value, "-COOKIE name value
// 'attributes'": the name and the value, each a word or a quoted string, and
// the attributes, one more that is there unless the string ends or the next
// option's dash follows. Its three letters shadow no other option's and no
// likely slip: a word that begins with COO selected nothing before, and
// -Content-Type, which begins with CO, is still refused.
inline constexpr size_t kMostValues = 3;

// What one call's option string asked for. Values are stretches of the
// option string itself (without their quotes), never copies, except a
// quoted value that holds its own quote doubled: that one is kept with each
// pair made one, in `undoubled`. For every row the last occurrence's value
// counts, except HEADER and COOKIE, whose every occurrence counts:
// HeaderValues and CookieValues hand them out in order. COOKIE's `value` is
// its last occurrence's name.
struct HeaderOptions {
  bool present[kHeaderOptionCount] = {};
  std::string_view value[kHeaderOptionCount] = {};
  std::string_view text;         // the option string
  size_t first_header = 0;       // where in it the first HEADER option's dash is
  size_t header_count = 0;
  // The undoubled values, in the order of the string, in one block reserved
  // at the string's length the first time one is needed.
  Buffer undoubled;
  size_t first_header_undoubled = 0;  // where in it the values from the first HEADER on begin
  size_t first_cookie = 0;            // the same for COOKIE
  size_t cookie_count = 0;
  size_t first_cookie_undoubled = 0;

  bool Has(size_t row) const { return present[row]; }
  std::string_view Value(size_t row) const { return value[row]; }
};

// How parsing ended.
struct ParseOutcome {
  enum Status { kParsed, kUnknownOption, kMissingValue, kNoMemory };
  Status status = kParsed;
  // kUnknownOption: the dash and the character after it, upper-cased (the
  // dash alone when the string ends after it).
  char word[2] = {};
  size_t word_size = 0;

  std::string_view unknown_option() const { return std::string_view(word, word_size); }
};

// Fills `options` (fresh, all rows absent) from the option string `text`,
// which is read to its end and never beyond, whatever it holds.
ParseOutcome ParseHeaderOptions(std::string_view text, HeaderOptions* options);

// The values of one repeatable row's options, in the order given. The
// option string is read again from the first of them, with the rules that
// filled the table, so that any number of them needs no room of its own.
class RepeatedValues {
 public:
  RepeatedValues(const HeaderOptions& options, size_t row);
  // The next occurrence's values, `*count` of them (COOKIE's attributes may
  // be missing); false after the last.
  bool Next(std::string_view (&values)[kMostValues], size_t* count);

 private:
  size_t row_;
  std::string_view text_;
  size_t pos_;
  size_t left_;
  std::string_view undoubled_;
  size_t undoubled_pos_;
};

// The HEADER options' values.
class HeaderValues {
 public:
  explicit HeaderValues(const HeaderOptions& options) : each_(options, kHeader) {}
  bool Next(std::string_view* value) {
    std::string_view values[kMostValues];
    size_t count = 0;
    if (!each_.Next(values, &count)) return false;
    *value = values[0];
    return true;
  }

 private:
  RepeatedValues each_;
};

// One COOKIE option.
struct CookieOption {
  std::string_view name;
  std::string_view value;
  std::string_view attributes;  // empty when not given
};

class CookieValues {
 public:
  explicit CookieValues(const HeaderOptions& options) : each_(options, kCookie) {}
  bool Next(CookieOption* cookie) {
    std::string_view values[kMostValues];
    size_t count = 0;
    if (!each_.Next(values, &count)) return false;
    *cookie = CookieOption{values[0], values[1], count > 2 ? values[2] : std::string_view()};
    return true;
  }

 private:
  RepeatedValues each_;
};

// True when REASON is given without the STATUS it follows in the status line
// (a REDIRECT's status counts as one).
inline bool ReasonWithoutStatus(const HeaderOptions& options) {
  return options.Has(kReason) && !options.Has(kStatus) && !options.Has(kRedirect);
}

}  // namespace voq::headers
