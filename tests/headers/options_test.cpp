#include "headers/options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/voqserv.h"

namespace voq::headers {
namespace {

// The options a string asked for, as "CT[text/html] NOEL", in table order.
std::string Describe(const HeaderOptions& options) {
  // The rows of the table set the order, not the string: "-NOEL-NODATE" reads "NODATE NOEL".
  std::string text;
  for (size_t row = 0; row < kHeaderOptionCount; ++row) {
    if (!options.Has(row)) continue;
    if (!text.empty()) text += ' ';
    text += kHeaderOptions[row].full_name;
    // The brackets appear even round an empty value, so "-R ''" reads "REASON[]" and differs from
    // an option that takes no value.
    if (kHeaderOptions[row].takes_value) text += "[" + std::string(options.Value(row)) + "]";
  }
  return text;
}

TEST(HeaderOptionTable, RowsAreFoundByTheirFullNames) {
  // A full name must lead back to its own row, so two rows sharing a name would fail here.
  for (size_t row = 0; row < kHeaderOptionCount; ++row)
    EXPECT_EQ(FindHeaderOption(kHeaderOptions[row].full_name), row) << kHeaderOptions[row].full_name;
  EXPECT_EQ(FindHeaderOption("NOCT"), kNoCt);
  EXPECT_EQ(FindHeaderOption("CT"), kCt);
  // One past the last row means "not found", so the result must be compared with
  // kHeaderOptionCount before it is used as an index.
  EXPECT_EQ(FindHeaderOption("XYZ"), kHeaderOptionCount);
}

struct ParseCase {
  std::string text;
  std::string options;  // what was asked for, as Describe() writes it
  ParseOutcome::Status status = ParseOutcome::kParsed;
  // Stays empty both for a parsed string and for a missing value, and is compared in those cases
  // too.
  std::string unknown = "";  // the insert of an unknown option
};

class ParseHeaderOptionsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHeaderOptionsTest, FillsTheTable) {
  const ParseCase& c = GetParam();
  // An exactly sized block, so that a read past the end shows under ASan.
  std::unique_ptr<char[]> exact(new char[c.text.size() + 1]);
  c.text.copy(exact.get(), c.text.size());
  HeaderOptions options;
  ParseOutcome outcome = ParseHeaderOptions(std::string_view(exact.get(), c.text.size()), &options);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.unknown_option(), c.unknown);
  // After a failure the contents of the options are not compared, so the failing cases leave their
  // options text empty.
  if (c.status == ParseOutcome::kParsed) {
    EXPECT_EQ(Describe(options), c.options);
  }
}

// Used unquoted and behind a quote that is never closed, to show that a value of 5000 characters
// is not cut in either form.
const std::string kLong(5000, 'v');

// A dash starts an option, matched by its abbreviation without regard to case; letters after the
// abbreviation are ignored, so "-LOCATION /x" is L with the value "/x". The value starts after the
// first blank behind the dash, which is why "-CTtext/html ignored" yields "ignored", and a tab
// does not count as that blank. An unquoted value runs to the next blank, dashes included
// ("200-NOD"); a quoted one runs to its closing quote or the end of the string. A repeated option
// keeps its last value. An unknown option is reported as the dash and one upper-cased character.
INSTANTIATE_TEST_SUITE_P(
    Rules, ParseHeaderOptionsTest,
    ::testing::Values(
        ParseCase{"", ""},
        ParseCase{"no options at all", ""},
        ParseCase{"-ct text/html", "CT[text/html]"},
        ParseCase{"-CT text/html -CT text/plain", "CT[text/plain]"},
        ParseCase{"-EXP '1 hour'", "EXPIRES[1 hour]"},
        ParseCase{"-expires '1 hour'", "EXPIRES[1 hour]"},
        ParseCase{"-EXT x", "EXTRA[x]"},
        ParseCase{"-EXP 2 hours", "EXPIRES[2]"},
        ParseCase{"-NOEL-NODATE", "NODATE NOEL"},
        ParseCase{"-NOELX", "NOEL"},
        ParseCase{"-V-S 200", "VERSION STATUS[200]"},
        ParseCase{"-L abc", "LENGTH[abc]"},
        ParseCase{"-LOCATION /x", "LENGTH[/x]"},
        ParseCase{"-NOT", "NOTYPE"},
        ParseCase{"-NOC -CT text/html", "CT[text/html] NOCT"},
        ParseCase{"-R Not Found", "REASON[Not]"},
        ParseCase{"-R 'Not Found'", "REASON[Not Found]"},
        ParseCase{"-R \"Not Found\"", "REASON[Not Found]"},
        ParseCase{"-R \"it's\"", "REASON[it's]"},
        ParseCase{"-R 'Not Found", "REASON[Not Found]"},
        ParseCase{"-R ''", "REASON[]"},
        ParseCase{"-R 'x'-NOD", "NODATE REASON[x]"},
        ParseCase{"-S 200-NOD", "STATUS[200-NOD]"},
        ParseCase{"-EXT a-b -V", "VERSION EXTRA[a-b]"},
        ParseCase{"-CT     text/html", "CT[text/html]"},
        ParseCase{"-CTtext/html ignored", "CT[ignored]"},
        ParseCase{"-CT\ttext/html foo", "CT[foo]"},
        ParseCase{"text -V more text", "VERSION"},
        ParseCase{"-R 'Not Found' stray words -V", "VERSION REASON[Not Found]"},
        ParseCase{"-H 'Set-Cookie: a=1'", "HEADER[Set-Cookie: a=1]"},
        ParseCase{"-header x -h y", "HEADER[y]"},
        ParseCase{"-HTTP x", "HEADER[x]"},
        ParseCase{"-H", "", ParseOutcome::kMissingValue},
        ParseCase{"-U " + kLong, "URI[" + kLong + "]"},
        ParseCase{"-U '" + kLong, "URI[" + kLong + "]"},
        ParseCase{"-CT", "", ParseOutcome::kMissingValue},
        ParseCase{"-CT   ", "", ParseOutcome::kMissingValue},
        ParseCase{"-CT\ttext/html", "", ParseOutcome::kMissingValue},
        ParseCase{"-V -EXP", "", ParseOutcome::kMissingValue},
        ParseCase{"-Content-Type text/html", "", ParseOutcome::kUnknownOption, "-C"},
        ParseCase{"-EX '1 hour'", "", ParseOutcome::kUnknownOption, "-E"},
        ParseCase{"-NO", "", ParseOutcome::kUnknownOption, "-N"},
        ParseCase{"-x", "", ParseOutcome::kUnknownOption, "-X"},
        ParseCase{"-V -", "", ParseOutcome::kUnknownOption, "-"},
        ParseCase{"-", "", ParseOutcome::kUnknownOption, "-"},
        ParseCase{"-CT text/html - x", "", ParseOutcome::kUnknownOption, "- "},
        ParseCase{"--V", "", ParseOutcome::kUnknownOption, "--"},
        // Two quotes of the kind that opened a value stand for one.
        ParseCase{"-R 'it''s'", "REASON[it's]"},
        ParseCase{"-R \"say \"\"hi\"\"\" -V", "VERSION REASON[say \"hi\"]"},
        ParseCase{"-R \"it''s\"", "REASON[it''s]"},
        ParseCase{"-R 'say \"\"hi\"\"'", "REASON[say \"\"hi\"\"]"},
        ParseCase{"-R ''''", "REASON[']"},
        ParseCase{"-R ''''''", "REASON['']"},
        ParseCase{"-R '''", "REASON[']"},
        ParseCase{"-R 'a'''", "REASON[a']"},
        ParseCase{"-R 'a'''-NOD", "NODATE REASON[a']"},
        ParseCase{"-R 'a''", "REASON[a']"},
        ParseCase{"-R '' -V", "VERSION REASON[]"},
        ParseCase{"-CT 'a''b' -CT 'c''d'", "CT[c'd]"},
        ParseCase{"-CT 'a''b' -U 'c''d'", "CT[a'b] URI[c'd]"},
        ParseCase{"-U '/home'' -EXT ''Set-Cookie: s=evil'", "URI[/home' -EXT 'Set-Cookie: s=evil]"},
        ParseCase{"-U 'x'' -U ''https://evil.example/'", "URI[x' -U 'https://evil.example/]"},
        ParseCase{"-U it''s", "URI[it''s]"}));

// Options ahead of the unknown one may already be stored, but -NOD behind it must not be reached.
TEST(ParseHeaderOptions, StopsAtTheFirstUnknownOption) {
  HeaderOptions options;
  ParseOutcome outcome = ParseHeaderOptions("-V -CT a -Q -NOD", &options);
  EXPECT_EQ(outcome.unknown_option(), "-Q");
  EXPECT_FALSE(options.Has(kNoDate));
}

// Every HEADER value is kept, in order, whatever stands between them.
TEST(HeaderValues, HandsOutEveryHeaderOptionInOrder) {
  // Value() gives just the last HEADER ("-header x -h y" reads "HEADER[y]"), so repeated ones are
  // read through HeaderValues, which hands out duplicates as well.
  struct Case {
    std::string text;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"-V -S 200", {}},
      {"-H 'A: 1'", {"A: 1"}},
      {"-H 'A: 1' -CT x -h \"B: '2'\" -NOD-H C:3 -H 'D: -H x'", {"A: 1", "B: '2'", "C:3", "D: -H x"}},
      {"-H 'A: 1' -H 'A: 1'", {"A: 1", "A: 1"}},
      {"-H 'unclosed", {"unclosed"}},
      // Doubled quotes are made one, whatever values with doubled quotes
      // come before, between and after the HEADER options.
      {"-H 'A: it''s'", {"A: it's"}},
      {"-R 'a''b' -S 1 -H 'B: c''d' -EXT 'e''f' -H \"C: \"\"q\"\"\" -U 'g''h' -H D:plain",
       {"B: c'd", "C: \"q\"", "D:plain"}},
      {"-H 'E: x'' -H ''F: y'", {"E: x' -H 'F: y"}},
      {"-H 'G: unclosed''", {"G: unclosed'"}},
  };
  for (const Case& c : cases) {
    HeaderOptions options;
    // An assertion rather than an expectation, because walking the values makes sense only after a
    // successful parse.
    ASSERT_EQ(ParseHeaderOptions(c.text, &options).status, ParseOutcome::kParsed) << c.text;
    EXPECT_EQ(options.header_count, c.values.size()) << c.text;
    std::vector<std::string> values;
    // The walk starts from the options alone, so c.text, which the values may point into, has to
    // stay alive until the loop ends.
    HeaderValues each(options);
    std::string_view value;
    while (each.Next(&value)) values.emplace_back(value);
    EXPECT_EQ(values, c.values) << c.text;
  }
}

// Every COOKIE option is kept, in order, with its name, value and the
// attributes when they are there; doubled quotes are made one in each.
TEST(CookieValues, HandsOutNameValueAndAttributesInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> cookies;  // "name|value|attributes"
    ParseOutcome::Status status = ParseOutcome::kParsed;
  };
  const Case cases[] = {
      {"-COOKIE a b", {"a|b|"}},
      {"-COO a b -NOD", {"a|b|"}},
      {"-cookie a 'b c' 'Path=/x; Secure' -H X:1", {"a|b c|Path=/x; Secure"}},
      {"-COOKIE a '' -COOKIE \"n\" \"it''s\" 'Max-Age=1 hour'", {"a||", "n|it''s|Max-Age=1 hour"}},
      {"-R 'x''y' -S 1 -COOKIE a 'it''s' 'Domain=''d''' -COOKIE b \"\"\"q\"\"\"", {"a|it's|Domain='d'", "b|\"q\"|"}},
      {"-COOKIE a -H", {"a|-H|"}},           // the value is required, whatever it holds
      {"-COOKIE a 'b -H X:1'", {"a|b -H X:1|"}},
      {"-COOKIE a b c d", {"a|b|c"}},        // one word of attributes; the rest ignored
      {"-COOKIE a 'unclosed", {"a|unclosed|"}},
      {"-COOKIE a b 'unclosed", {"a|b|unclosed"}},
      {"-COOKIE", {}, ParseOutcome::kMissingValue},
      {"-COOKIE a", {}, ParseOutcome::kMissingValue},
      {"-COOKIE a   ", {}, ParseOutcome::kMissingValue},
      {"-COOKIE 'a b'", {}, ParseOutcome::kMissingValue},
      // Shorter than its three letters, or any other word beginning with CO,
      // is no option, as before it was there.
      {"-CO a b", {}, ParseOutcome::kUnknownOption},
      {"-Content-Type text/html", {}, ParseOutcome::kUnknownOption},
  };
  for (const Case& c : cases) {
    HeaderOptions options;
    ASSERT_EQ(ParseHeaderOptions(c.text, &options).status, c.status) << c.text;
    if (c.status != ParseOutcome::kParsed) continue;
    EXPECT_EQ(options.cookie_count, c.cookies.size()) << c.text;
    std::vector<std::string> cookies;
    CookieValues each(options);
    CookieOption cookie;
    while (each.Next(&cookie))
      cookies.push_back(std::string(cookie.name) + "|" + std::string(cookie.value) + "|" + std::string(cookie.attributes));
    EXPECT_EQ(cookies, c.cookies) << c.text;
    // The HEADER values beside them are read as before.
    HeaderValues headers(options);
    std::string_view header;
    size_t count = 0;
    while (headers.Next(&header)) ++count;
    EXPECT_EQ(count, options.header_count) << c.text;
  }
}

TEST(ReasonRule, ReasonNeedsStatus) {
  // Only the first element spells out its type; the braced ones after it are converted to the pair
  // type deduced from it. The third has a status and no reason, which the rule accepts.
  for (auto [text, without] : {std::pair{"-V -R OK", true}, {"-V -S 404 -R Missing", false}, {"-S 404", false}}) {
    HeaderOptions options;
    ParseHeaderOptions(text, &options);
    EXPECT_EQ(ReasonWithoutStatus(options), without) << text;
  }
}

// A value lies inside the string, or, with its quotes undoubled, in the
// options' own store.
bool InsideTheString(std::string_view value, std::string_view text, const HeaderOptions& options) {
  // The end may coincide with the end of the block, so an empty value standing right behind the
  // last character still counts as inside.
  auto within = [&value](const char* begin, size_t size) {
    return value.data() >= begin && value.data() + value.size() <= begin + size;
  };
  return within(text.data(), text.size()) || within(options.undoubled.c_str(), options.undoubled.size());
}

// Every string of up to six characters over the characters the parser cares
// about: each ends in one of the three outcomes, and every value lies inside
// the string (or in the store of undoubled values).
TEST(ParseHeaderOptions, AnyShortStringStaysInsideItsText) {
  // Nine characters give 1 + 9 + 81 + 729 + 6561 + 59049 + 531441 = 597871 strings of length 0 to
  // 6, which is why more than 500000 are expected at the end.
  const std::string alphabet = "- '\"CTVRx";
  std::string text;
  long checked = 0;
  // A lambda cannot name itself, so it is passed to itself as an argument. The return type is void
  // because the ASSERT macros leave with a plain return; a failure therefore ends one call and the
  // sweep goes on.
  auto visit = [&](auto&& self, size_t length) -> void {
    if (text.size() == length) {
      std::unique_ptr<char[]> exact(new char[length + 1]);
      text.copy(exact.get(), length);
      std::string_view view(exact.get(), length);
      HeaderOptions options;
      // The outcome is ignored on purpose: values stored before a failed parse gave up must pass
      // the checks below as well.
      ParseHeaderOptions(view, &options);
      for (size_t row = 0; row < kHeaderOptionCount; ++row) {
        std::string_view value = options.Value(row);
        // A null view means that no value was stored, which differs from an empty value such as
        // the one in "''".
        if (value.data() == nullptr) continue;
        ASSERT_TRUE(options.Has(row));
        ASSERT_TRUE(InsideTheString(value, view, options)) << text;
      }
      ++checked;
      return;
    }
    for (char c : alphabet) {
      text.push_back(c);
      self(self, length);
      // Undoes the push, so that each level hands the shared text back as it found it.
      text.pop_back();
    }
  };
  // Each pass visits strings of exactly one length, so no string is checked twice.
  for (size_t length = 0; length <= 6; ++length) visit(visit, length);
  EXPECT_GT(checked, 500000);
}

// The grammar as it was before a quoted value could hold its quote: the
// first quote of the opening kind closed it. Parsed into the same form as
// Describe() gives, or the outcome's number when parsing failed.
std::string ParsedTheOldWay(std::string_view text) {
  std::string value[kHeaderOptionCount];
  bool present[kHeaderOptionCount] = {};
  size_t pos = 0;
  for (;;) {
    size_t dash = text.find('-', pos);
    if (dash == std::string_view::npos) break;
    size_t row = kHeaderOptionCount;
    // The first row whose abbreviation matches wins, so the order of the table decides between
    // abbreviations that begin alike.
    for (size_t r = 0; r < kHeaderOptionCount && row == kHeaderOptionCount; ++r) {
      std::string_view abbreviation = kHeaderOptions[r].abbreviation;
      // dash + 1 is at most the size of the text, so substr() cannot throw; near the end it gives
      // a shorter word, which fails to match.
      std::string word(text.substr(dash + 1, abbreviation.size()));
      for (char& c : word) c = UpperAscii(c);
      if (word == abbreviation) row = r;
    }
    if (row == kHeaderOptionCount) return "unknown";
    present[row] = true;
    pos = dash + 1;
    // The search resumes right behind the dash, so the remaining letters of the option are passed
    // over on the way to the next dash.
    if (!kHeaderOptions[row].takes_value) continue;
    size_t blank = text.find(' ', dash + 1);
    // Without a blank there is nowhere to search from, and npos is carried on to the "missing"
    // check.
    size_t start = blank == std::string_view::npos ? blank : text.find_first_not_of(' ', blank);
    if (start == std::string_view::npos) return "missing";
    // Picks the character that ends the value and, for a quoted one, steps past the opening quote.
    // In "-R 'x'-NOD" the value is "x" and the search goes on at "-NOD".
    char quote = text[start] == '\'' || text[start] == '"' ? text[start++] : ' ';
    size_t end = text.find(quote, start);
    value[row] = std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
    // An unclosed value has taken the rest of the string, so nothing is left to scan.
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  std::string described;
  for (size_t row = 0; row < kHeaderOptionCount; ++row) {
    if (!present[row]) continue;
    if (!described.empty()) described += ' ';
    described += kHeaderOptions[row].full_name;
    if (kHeaderOptions[row].takes_value) described += "[" + value[row] + "]";
  }
  return described;
}

// Only a string with two like quotes side by side can read differently from
// before: every other option string that worked still gives what it gave.
TEST(ParseHeaderOptions, OnlyDoubledQuotesChangeWhatAStringMeans) {
  // Eight characters up to length 7 make 2396745 strings, long enough for "-R ''''", which reads
  // "REASON[]" the old way and "REASON[']" now.
  const std::string alphabet = "- '\"CTRx";
  std::string text;
  long changed = 0;
  auto visit = [&](auto&& self, size_t length) -> void {
    if (text.size() == length) {
      HeaderOptions options;
      ParseOutcome outcome = ParseHeaderOptions(text, &options);
      // Failures become the same words that ParsedTheOldWay() returns, so a change from one kind
      // of failure to another also counts as a difference.
      std::string now = outcome.status == ParseOutcome::kParsed          ? Describe(options)
                        : outcome.status == ParseOutcome::kUnknownOption ? "unknown"
                                                                         : "missing";
      if (now != ParsedTheOldWay(text)) {
        ++changed;
        ASSERT_TRUE(text.find("''") != std::string::npos || text.find("\"\"") != std::string::npos) << text;
      }
      return;
    }
    for (char c : alphabet) {
      text.push_back(c);
      self(self, length);
      text.pop_back();
    }
  };
  for (size_t length = 0; length <= 7; ++length) visit(visit, length);
  // Guards against an empty proof: if both parsers agreed everywhere, the check inside the loop
  // would never have run.
  EXPECT_GT(changed, 0);
  // In "-R ''" and "-S \"\"" the two like quotes are the opening and the closing one, so the value
  // must stay empty.
  for (const char* kept : {"-R 'Not Found'", "-R \"it's\"", "-R ''", "-R 'x'-NOD", "-EXP '1 hour' -CT \"text/html\"",
                           "-U 'a' 'b'", "-R 'a' -S \"\""})
    EXPECT_EQ(ParsedTheOldWay(kept), [&] {
      HeaderOptions options;
      ParseHeaderOptions(kept, &options);
      return Describe(options);
    }()) << kept;
}

}  // namespace
}  // namespace voq::headers
