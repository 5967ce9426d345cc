/*
 * Runs VoqUtils against a fake host and checks the header block it builds from an option string. A
 * test sets the fake clock and environment variables, runs the function through a Harness, then
 * looks at standard output, the variable pool and the message variables. With one argument the
 * block goes to standard output; with a stem as the second argument its lines become stem
 * elements. The parameterised suites share one fixture and vary the options, the environment and
 * the expected text. Because output and flush counts add up over the life of a harness, a test
 * that makes several calls replaces the output or takes a fresh harness.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "frame/escape.h"
#include "headers/functions.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fault_sweep.h"

namespace voq::headers {
namespace {

using testing::Failing;
using testing::FaultRun;
using testing::Harness;
using testing::SweepAllocations;
using testing::Utc;

// This is the moment SetUp puts on the fake clock, 31 January 2001 at 10:00, with the weekday in
// full and a two-digit year. Change one and the other must follow.
const std::string kDate = "Date: Wednesday, 31-Jan-01 10:00:00 GMT";
const std::string kServer = "Server: <Info not available>";
// Built from the two strings above, so it has to stay below them: namespace-scope objects in one
// file are initialised in the order they are written. The last newline is the blank line that
// closes the block, the one -NOEL leaves out.
const std::string kDefaultBlock = kDate + "\n" + kServer + "\nContent-Type: text/plain\nMIME-Version: 1.0\n\n";

class VoqUtilsTest : public ::testing::Test {
 protected:
  // The clock is a global outside the fixture, and one test moves it to 2026, so it is set again
  // before each test here rather than once.
  void SetUp() override { testing::fake_now = Utc(2001, 1, 31, 10); }

  // Runs VOQUtils with one argument and returns what reached standard output.
  std::string Block(const std::string& options) {
    // The message text is printed when the result is not "0", which tells which option was
    // refused.
    EXPECT_EQ(h.Run(VoqUtils, {options}), "0") << h.Mtxt();
    EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
    // The count covers the whole life of this output object. A second Block() in the same test
    // therefore fails here unless h.out is first replaced by a new FakeOutput. The next check then
    // proves that nothing was written after the flush.
    EXPECT_EQ(h.out.flushes, 1);
    EXPECT_EQ(h.out.flushed, h.out.text().size());
    return h.out.text();
  }

  // The stem's elements 0 to n, as the program would read them.
  std::vector<std::string> Elements(const std::string& stem) {
    // Element 0 holds the number of lines, so a stem with no element 0 gives an empty vector.
    // Otherwise the vector holds the count itself followed by that many lines: a count of "5"
    // gives six entries.
    std::vector<std::string> elements;
    auto count = h.pool.Get(stem + "0");
    if (!count) return elements;
    elements.push_back(*count);
    // A hole in the numbering shows up as "<unset>" in the comparison instead of shortening the
    // vector.
    for (int i = 1; i <= std::stoi(*count); ++i) elements.push_back(h.pool.Get(stem + std::to_string(i)).value_or("<unset>"));
    EXPECT_EQ(h.pool.WithPrefix(stem).size(), elements.size()) << "no element beyond n";
    return elements;
  }

  // googletest builds a new fixture object for each test, so the pool, the output and the
  // environment start anew each time.
  Harness h;
};

TEST_F(VoqUtilsTest, EmptyOptionsWriteTheDefaultBlock) {
  EXPECT_EQ(Block(""), kDefaultBlock);
  EXPECT_TRUE(h.pool.sends.size() == 1) << "only the message: nothing dropped in standard-output mode";
}

TEST_F(VoqUtilsTest, OptionsWithoutADashWriteTheDefaultBlock) { EXPECT_EQ(Block("just some text"), kDefaultBlock); }

TEST_F(VoqUtilsTest, EveryOptionInBlockOrder) {
  // The options below are given in nearly the reverse of the order their lines are written, so the
  // expected text shows that the block's order is fixed. One month after 31 January would be 31
  // February; 2001 has 28 days in that month, so the date runs over by three days to 3 March.
  h.env.vars["SERVER_PROTOCOL"] = "HTTP/1.0";
  h.env.vars["SERVER_SOFTWARE"] = "Test/1.0";
  EXPECT_EQ(Block("-EXT 'X-Frame-Options: DENY' -U /next -L 42 -CL en -CE gzip -CT text/html "
                  "-EXP '1 month' -R Found -S 302 -V"),
            "HTTP/1.0 302 Found\n"
            "Expires: Saturday, 03-Mar-01 10:00:00 GMT\n" +
                kDate +
                "\n"
                "Server: Test/1.0\n"
                "Content-Type: text/html\n"
                "MIME-Version: 1.0\n"
                "Content-Encoding: gzip\n"
                "Content-Language: en\n"
                "Content-Length: 42\n"
                "Location: /next\n"
                "X-Frame-Options: DENY\n"
                "\n");
}

// One option string, the whole environment it runs in, and the exact block expected on standard
// output.
struct LinesCase {
  std::string options;
  std::map<std::string, std::string> env;
  std::string block;
};

class VoqUtilsLines : public VoqUtilsTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(VoqUtilsLines, WritesTheBlock) {
  // The map is replaced as a whole, and before the call, so a variable the case does not list is
  // unset. That matters because an unset variable and an empty one give different lines.
  h.env.vars = GetParam().env;
  EXPECT_EQ(Block(GetParam().options), GetParam().block);
}

// What follows the Server line when no option changes it, with the closing blank line included.
const std::string kTail = "Content-Type: text/plain\nMIME-Version: 1.0\n\n";

// With -V, an unset SERVER_PROTOCOL gives "Html 1.0", while one set to nothing leaves the status
// line starting with a blank. Without -V, -S 200 adds no line here. -NOT is accepted but the block
// stays the default one. An empty -CT still writes its line, and an empty -EXP means the same as
// NOW. Thirty-six hours after 31 January 10:00 is 1 February 22:00, so the weekday, day and month
// must all move.
INSTANTIATE_TEST_SUITE_P(
    Options, VoqUtilsLines,
    ::testing::Values(
        LinesCase{"-V -S 404 -R Missing -NOD", {{"SERVER_PROTOCOL", "HTTP/1.0"}},
                  "HTTP/1.0 404 Missing\n" + kServer + "\n" + kTail},
        LinesCase{"-V", {}, "Html 1.0\n" + kDate + "\n" + kServer + "\n" + kTail},
        LinesCase{"-V -S 200", {{"SERVER_PROTOCOL", ""}}, " 200 OK\n" + kDate + "\n" + kServer + "\n" + kTail},
        LinesCase{"-S 200", {}, kDefaultBlock},
        LinesCase{"-NOC -CT text/html", {}, kDate + "\n" + kServer + "\nMIME-Version: 1.0\n\n"},
        LinesCase{"-NOT", {}, kDefaultBlock},
        LinesCase{"-ct Text/HTML", {}, kDate + "\n" + kServer + "\nContent-Type: Text/HTML\nMIME-Version: 1.0\n\n"},
        LinesCase{"-CT ''", {}, kDate + "\n" + kServer + "\nContent-Type: \nMIME-Version: 1.0\n\n"},
        LinesCase{"-L abc", {}, kDate + "\n" + kServer + "\n" + "Content-Type: text/plain\nMIME-Version: 1.0\nContent-Length: abc\n\n"},
        LinesCase{"-NOEL -NOD", {{"SERVER_SOFTWARE", "Srv"}}, "Server: Srv\nContent-Type: text/plain\nMIME-Version: 1.0\n"},
        LinesCase{"-EXP NOW -NOD", {}, "Expires: Wednesday, 31-Jan-01 10:00:00 GMT\n" + kServer + "\n" + kTail},
        LinesCase{"-EXP '' -NOD", {}, "Expires: Wednesday, 31-Jan-01 10:00:00 GMT\n" + kServer + "\n" + kTail},
        LinesCase{"-EXP '36 hours' -NOD", {}, "Expires: Thursday, 01-Feb-01 22:00:00 GMT\n" + kServer + "\n" + kTail},
        LinesCase{"-EXT 'Cache-Control: no-cache' -U /x",
                  {},
                  kDate + "\n" + kServer + "\n" + "Content-Type: text/plain\nMIME-Version: 1.0\nLocation: /x\nCache-Control: no-cache\n\n"}));

TEST_F(VoqUtilsTest, LongLinesAreWrittenWhole) {
  std::string url = "https://example.org/" + std::string(3000, 'p');
  // Both an environment value and an option value are made long, since they reach the block by
  // different routes; a cut in either would break the exact comparison.
  std::string software(400, 's');
  h.env.vars["SERVER_SOFTWARE"] = software;
  std::string block = Block("-NOD -U " + url);
  EXPECT_EQ(block, "Server: " + software + "\n" + "Content-Type: text/plain\nMIME-Version: 1.0\nLocation: " + url + "\n\n");
}

TEST_F(VoqUtilsTest, LongExpiresValuesAreReadWhole) {
  std::string value;
  // Each round adds 11 characters and one minute, so the value is 1100 characters long and moves
  // 10:00 to 11:40. Had the reading stopped early, the time would be earlier. The 42 characters
  // compared below are exactly the Expires line without its newline.
  for (int i = 0; i < 100; ++i) value += "1 minute   ";
  EXPECT_EQ(Block("-NOD -EXP '" + value + "'").substr(0, 42), "Expires: Wednesday, 31-Jan-01 11:40:00 GMT");
}

// A zero byte with more after it is refused (in the failures below); zero
// bytes that end the string cut nothing and are left off.
TEST_F(VoqUtilsTest, ZeroBytesAtTheEndOfTheOptionStringAreLeftOff) {
  // The explicit length of 6 is what keeps the two zero bytes: built from the literal alone, the
  // string would end at the first of them.
  EXPECT_EQ(Block(std::string("-NOC\0\0", 6)), kDate + "\n" + kServer + "\nMIME-Version: 1.0\n\n");
}

TEST_F(VoqUtilsTest, OmittedOptionsWithAStemUseTheDefaults) {
  // std::nullopt stands for an argument left out, as opposed to an empty one. Here it acts like an
  // empty option string, and "=" selects the VOQ_HDR. stem.
  EXPECT_EQ(h.Run(VoqUtils, {std::nullopt, "="}), "0");
  EXPECT_EQ(Elements("VOQ_HDR.").size(), 6u);
  EXPECT_EQ(h.pool.Get("VOQ_HDR.3"), "Content-Type: text/plain");
}

TEST_F(VoqUtilsTest, StemModeStoresTheLinesAndNothingReachesStandardOutput) {
  EXPECT_EQ(h.Run(VoqUtils, {"", "="}), "0");
  EXPECT_EQ(h.out.text(), "");
  // Standard output is flushed once even though the lines went to the pool.
  EXPECT_EQ(h.out.flushes, 1);
  EXPECT_EQ(Elements("VOQ_HDR."),
            (std::vector<std::string>{"5", kDate, kServer, "Content-Type: text/plain", "MIME-Version: 1.0", ""}));
  // One drop, one batch of the six elements, and the message.
  ASSERT_EQ(h.pool.sends.size(), 3u);
  ASSERT_EQ(h.pool.sends[0].size(), 1u);
  EXPECT_EQ(h.pool.sends[0][0].code, VarCode::kDropStem);
  EXPECT_EQ(h.pool.sent_names[0], "VOQ_HDR.");
  EXPECT_EQ(h.pool.sends[1].size(), 6u);
  // sent_names runs on across the sends: index 0 is the drop and 1 to 6 are the batch. Index 6
  // being element 0 shows that the count is sent after the lines it counts.
  EXPECT_EQ(h.pool.sent_names[6], "VOQ_HDR.0");
  EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
}

TEST_F(VoqUtilsTest, StemNamesFollowTheStemRule) {
  // The stem name is folded to upper case and given a period when it lacks one, so "hdr" becomes
  // "HDR." and "Abc." becomes "ABC.". A third argument changes nothing.
  EXPECT_EQ(h.Run(VoqUtils, {"-NOEL -NOD", "hdr", "ignored"}), "0");
  EXPECT_EQ(Elements("HDR."), (std::vector<std::string>{"3", kServer, "Content-Type: text/plain", "MIME-Version: 1.0"}));
  EXPECT_EQ(h.Run(VoqUtils, {"-NOD", "Abc."}), "0");
  EXPECT_EQ(Elements("ABC.").size(), 5u);
}

TEST_F(VoqUtilsTest, ASecondCallReplacesTheStemCompletely) {
  h.Run(VoqUtils, {"-V -S 200 -CE gzip -CL en", "="});
  // The eight lines are status, Date, Server, Content-Type, MIME-Version, Content-Encoding,
  // Content-Language and the blank one. The second call sets only three, so elements 4 to 8 have
  // to be gone; Elements() fails if the pool still holds them.
  EXPECT_EQ(Elements("VOQ_HDR.")[0], "8");
  h.Run(VoqUtils, {"-NOD -NOEL", "="});
  EXPECT_EQ(Elements("VOQ_HDR."), (std::vector<std::string>{"3", kServer, "Content-Type: text/plain", "MIME-Version: 1.0"}));
}

TEST_F(VoqUtilsTest, RefusedStemEndsTheCallBeforeAnythingElse) {
  h.pool.Set("X.1", "kept");
  // -Q is not a valid option either, yet the message is about the stem: the stem is checked before
  // the options are read. This message shows the name in upper case, while the one for a name that
  // is too long shows it as it was given.
  EXPECT_EQ(h.Run(VoqUtils, {"-Q", "x.y"}), "8");
  EXPECT_EQ(h.Mtxt(), "Invalid stem \"X.Y\" specified");
  EXPECT_EQ(h.Run(VoqUtils, {"", "averyveryverylon"}), "8");
  EXPECT_EQ(h.Mtxt(), "Stem averyveryverylon too long.");
  EXPECT_EQ(h.Run(VoqUtils, {"", std::nullopt}), "8");
  EXPECT_EQ(h.Mtxt(), "Invalid stem \"\" specified");
  // These refusals do not even flush, unlike the ones for bad options, which flush once.
  EXPECT_EQ(h.out.flushes, 0);
  EXPECT_EQ(h.out.text(), "");
  // A refused name must never lead to a drop, which would remove variables of the caller; X.1 is
  // the witness.
  for (const auto& send : h.pool.sends)
    for (const VarRequest& r : send) EXPECT_NE(r.code, VarCode::kDropStem);
  EXPECT_EQ(h.pool.Get("X.1"), "kept");
}

// The expected result is compared with both the function's return value and the return-code
// variable, so the two have to agree.
struct FailureCase {
  std::vector<Harness::Arg> args;
  std::string result;
  std::string msgi;
  std::string mtxt;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. PrintToString escapes control characters and zero bytes, which keeps the cases that
// hold them readable in a report.
void PrintTo(const FailureCase& c, std::ostream* os) {
  if (c.args.empty()) *os << "no arguments";
  for (const Harness::Arg& a : c.args) *os << ::testing::PrintToString(a.value_or("<omitted>")) << " ";
}

class VoqUtilsFailures : public VoqUtilsTest, public ::testing::WithParamInterface<FailureCase> {};

// Every refusal writes nothing, flushes, and in stem mode leaves the stem
// dropped and empty.
TEST_P(VoqUtilsFailures, WriteNothingAndReport) {
  const FailureCase& c = GetParam();
  // Leftovers from an imagined earlier call. With a stem argument they must be gone after the
  // refusal; without one the call has no business with the pool's stem and "old" must survive.
  h.pool.Set("VOQ_HDR.0", "7");
  h.pool.Set("VOQ_HDR.1", "old");
  EXPECT_EQ(h.Run(VoqUtils, c.args), c.result);
  EXPECT_EQ(h.Msgi(), c.msgi);
  EXPECT_EQ(h.Retc(), c.result);
  EXPECT_EQ(h.Mtxt(), c.mtxt);
  EXPECT_EQ(h.out.text(), "");
  EXPECT_EQ(h.out.flushes, 1);
  // Two arguments mean stem mode, as BothModes() builds its cases.
  if (c.args.size() >= 2) {
    EXPECT_TRUE(h.pool.WithPrefix("VOQ_HDR.").empty());
  } else {
    EXPECT_EQ(h.pool.Get("VOQ_HDR.1"), "old");
  }
}

const std::string kReasonText = "The \"Reason\" argument can only be used when the \"Status\" argument is supplied.";

// Gives the same option string once for standard output and once for the VOQ_HDR. stem, since a
// refusal has to report the same thing in both.
std::vector<FailureCase> BothModes(const std::string& options, std::string result, std::string msgi, std::string mtxt) {
  return {FailureCase{{options}, result, msgi, mtxt}, FailureCase{{options, "="}, result, msgi, mtxt}};
}

// The case without arguments stands alone because a stem can only come second. An unknown word is
// reported by its first letter in upper case, so -Content-Type becomes "-C". A number too large to
// handle gets the same message as one that is not numeric. Strings with a zero byte inside carry
// an explicit length, for instance 7 for -NOC, the zero byte and -V; change the literal and the
// length must be counted again.
std::vector<FailureCase> AllFailures() {
  std::vector<std::vector<FailureCase>> groups = {
      {FailureCase{{}, "8", "VOQUTI021E", "VOQUtils requires at least one argument."}},
      BothModes("-Content-Type text/html", "8", "VOQUTI022E", "-C is not a valid VOQUTIL argument."),
      BothModes("-EX '1 hour'", "8", "VOQUTI022E", "-E is not a valid VOQUTIL argument."),
      BothModes("-V -", "8", "VOQUTI022E", "- is not a valid VOQUTIL argument."),
      BothModes("-V -x", "8", "VOQUTI022E", "-X is not a valid VOQUTIL argument."),
      BothModes("-V -R OK", "8", "VOQUTI025E", kReasonText),
      BothModes("-R OK -EXP 'x'", "8", "VOQUTI025E", kReasonText),
      BothModes("-EXP now", "8", "VOQUTI026E", "Expires argument now should be numeric."),
      BothModes("-EXP '10h'", "8", "VOQUTI026E", "Expires argument 10h should be numeric."),
      BothModes("-EXP 2 hours", "8", "VOQUTI027E", "Found a value \"2\" without a qualifier (hours, minutes, ...)"),
      BothModes("-EXP '1 hour 5'", "8", "VOQUTI027E", "Found a value \"5\" without a qualifier (hours, minutes, ...)"),
      BothModes("-EXP '2 weeks'", "8", "VOQUTI065E", "Expires unit weeks is not one of years, months, days, hours, minutes, seconds."),
      BothModes("-EXP '1 NOW'", "8", "VOQUTI065E", "Expires unit NOW is not one of years, months, days, hours, minutes, seconds."),
      BothModes("-EXP '99999999999999999999 seconds'", "8", "VOQUTI026E",
                "Expires argument 99999999999999999999 should be numeric."),
      BothModes("-EXP '3000000000 years'", "8", "VOQUTI026E", "Expires argument 3000000000 should be numeric."),
      BothModes("-U '/a\r\nSet-Cookie: x=1'", "8", "VOQUTI022E", "-URI is not a valid VOQUTIL argument."),
      BothModes("-EXT 'X-A: 1\nX-B: 2'", "8", "VOQUTI022E", "-EXTRA is not a valid VOQUTIL argument."),
      BothModes("-V -S '200\r'", "8", "VOQUTI022E", "-STATUS is not a valid VOQUTIL argument."),
      BothModes("-H 'Set-Cookie: a=1' -H 'X-A: 1\r\nX-B: 2'", "8", "VOQUTI022E", "-H is not a valid VOQUTIL argument."),
      BothModes("-H 'no colon'", "8", "VOQUTI022E", "-H is not a valid VOQUTIL argument."),
      BothModes("-H ': no name'", "8", "VOQUTI022E", "-H is not a valid VOQUTIL argument."),
      BothModes("-H 'Two words: x'", "8", "VOQUTI022E", "-H is not a valid VOQUTIL argument."),
      BothModes("-H 'Name : x'", "8", "VOQUTI022E", "-H is not a valid VOQUTIL argument."),
      BothModes("-H 'N(a)me: x'", "8", "VOQUTI022E", "-H is not a valid VOQUTIL argument."),
      BothModes("-H 'X-A:\n'", "8", "VOQUTI022E", "-H is not a valid VOQUTIL argument."),
      BothModes("-H 'A: 1' -R OK", "8", "VOQUTI025E", kReasonText),
      // A cookie's name and attributes are checked as a HEADER line is; its
      // expiry words as EXPIRES' are.
      BothModes("-COOKIE 'a b' v", "8", "VOQUTI022E", "-COOKIE is not a valid VOQUTIL argument."),
      BothModes("-COOKIE a=b v", "8", "VOQUTI022E", "-COOKIE is not a valid VOQUTIL argument."),
      BothModes("-COOKIE '' v", "8", "VOQUTI022E", "-COOKIE is not a valid VOQUTIL argument."),
      BothModes("-COOKIE a v 'Path=/\r\nX-A: 1'", "8", "VOQUTI022E", "-COOKIE is not a valid VOQUTIL argument."),
      BothModes("-COOKIE a v 'Domain=x\ty'", "8", "VOQUTI022E", "-COOKIE is not a valid VOQUTIL argument."),
      BothModes("-COOKIE a v 'Do main=x'", "8", "VOQUTI022E", "-COOKIE is not a valid VOQUTIL argument."),
      BothModes("-COOKIE a v '=x'", "8", "VOQUTI022E", "-COOKIE is not a valid VOQUTIL argument."),
      BothModes("-COOKIE a v -COOKIE b(1) v", "8", "VOQUTI022E", "-COOKIE is not a valid VOQUTIL argument."),
      BothModes("-COOKIE a v 'Max-Age=2'", "8", "VOQUTI027E", "Found a value \"2\" without a qualifier (hours, minutes, ...)"),
      BothModes("-COOKIE a v 'Expires=soon'", "8", "VOQUTI026E", "Expires argument soon should be numeric."),
      BothModes("-COOKIE a v 'Expires=2 weeks'", "8", "VOQUTI065E", "Expires unit weeks is not one of years, months, days, hours, minutes, seconds."),
      BothModes(std::string("-COOKIE a '\0'", 13), "8", "VOQUTI022E", "'00'x is not a valid VOQUTIL argument."),
      // A request's value holding a zero byte, passed in as sent: the
      // program's own options after it must not vanish with a success.
      BothModes(std::string("-U '/a\0b' -S 403 -H 'Content-Security-Policy: none'", 51), "8", "VOQUTI022E",
                "'00'x is not a valid VOQUTIL argument."),
      BothModes(std::string("-NOC\0-V", 7), "8", "VOQUTI022E", "'00'x is not a valid VOQUTIL argument."),
      BothModes(std::string("\0-V", 3), "8", "VOQUTI022E", "'00'x is not a valid VOQUTIL argument."),
  };
  std::vector<FailureCase> all;
  for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(Refusals, VoqUtilsFailures, ::testing::ValuesIn(AllFailures()));

// A request value quoted the way VOQEscape's kind O quotes it stays one
// value, whatever it holds: it adds no option and no line.
TEST_F(VoqUtilsTest, AQuotedValueWithItsQuotesDoubledStaysOneValue) {
  for (const std::string& next : {std::string("/home' -EXT 'Set-Cookie: s=evil"),
                                  std::string("x' -U 'https://evil.example/"), std::string("''' -V '"),
                                  std::string("it's")}) {
    // A harness for each value, so that the output compared below holds this run's block alone.
    Harness run;
    // WriteEscaped is handed only a pointer, so the room must be there beforehand, exactly as much
    // as EscapedSize reports. The option string below adds no quotes around the result; they have
    // to come from the escaping. The -CT after it shows that parsing goes on correctly past the
    // closing quote.
    std::string quoted(EscapedSize(EscapeKind::kOption, next), ' ');
    WriteEscaped(EscapeKind::kOption, next, quoted.data());
    EXPECT_EQ(run.Run(VoqUtils, {"-NOD -U " + quoted + " -CT text/html"}), "0") << next;
    EXPECT_EQ(run.out.text(), kServer + "\nContent-Type: text/html\nMIME-Version: 1.0\nLocation: " + next + "\n\n");
  }
  // A line end is still refused, quoted or not.
  EXPECT_EQ(h.Run(VoqUtils, {"-U 'a''\r\nSet-Cookie: s=evil'"}), "8");
  EXPECT_EQ(h.Mtxt(), "-URI is not a valid VOQUTIL argument.");
  EXPECT_EQ(h.out.text(), "");
}

// Memory for a value whose quotes are undoubled runs out: message 39.
TEST_F(VoqUtilsTest, NoMemoryForAnUndoubledValueIsMessage39) {
  allocation_faults().Arm(1, true);
  // The doubled quote is what makes this value need memory: it can no longer be a plain view into
  // the option string, since one character has to go.
  EXPECT_EQ(h.Run(VoqUtils, {"-R 'it''s' -S 200"}), "12");
  allocation_faults().Disarm();
  EXPECT_EQ(h.Msgi(), "VOQVOQ039S");
  EXPECT_EQ(h.out.text(), "");
  // The same harness is used again after the faults are disarmed, to show that the failed call
  // left nothing behind that spoils the next one.
  EXPECT_EQ(h.Run(VoqUtils, {"-V -S 200 -R 'it''s' -NOD -NOC"}), "0");
  EXPECT_EQ(h.out.text(), "Html 1.0 200 it's\n" + kServer + "\nMIME-Version: 1.0\n\n");
}

// Free header lines come after the free line, in the order given, in both
// modes; any number of them, every name a token.
TEST_F(VoqUtilsTest, HeaderLinesFollowTheBlockInOrder) {
  // The free lines, -EXT and -U are mixed on purpose; only the -H lines keep their given order,
  // and they come last. The final name is in double quotes because it contains a single quote,
  // which is a legal character in a header name.
  const std::string options =
      "-NOD -H 'Set-Cookie: a=1; Path=/' -EXT 'X-Extra: e' -H \"Set-Cookie: b=2\" -U /x "
      "-H Cache-Control:no-store -H 'X-Empty:' -H \"!#$%&'*+-.^_`|~09azAZ: x\"";
  const std::string lines[] = {kServer,
                               "Content-Type: text/plain",
                               "MIME-Version: 1.0",
                               "Location: /x",
                               "X-Extra: e",
                               "Set-Cookie: a=1; Path=/",
                               "Set-Cookie: b=2",
                               "Cache-Control:no-store",
                               "X-Empty:",
                               "!#$%&'*+-.^_`|~09azAZ: x",
                               ""};
  std::string block;
  for (const std::string& line : lines) block += line + "\n";
  EXPECT_EQ(Block(options), block);

  // -NOEL removes the blank line, which leaves ten lines, and eleven entries once the count in
  // element 0 is included. Element i therefore matches lines[i - 1].
  EXPECT_EQ(h.Run(VoqUtils, {options + " -NOEL", "hdr"}), "0");
  std::vector<std::string> elements = Elements("HDR.");
  ASSERT_EQ(elements.size(), 11u);
  EXPECT_EQ(elements[0], "10");
  for (size_t i = 1; i < elements.size(); ++i) EXPECT_EQ(elements[i], lines[i - 1]);

  std::string many;
  std::string expected = kDate + "\n" + kServer + "\n" + "Content-Type: text/plain\nMIME-Version: 1.0\n";
  for (int i = 0; i < 100; ++i) {
    many += " -H 'X-" + std::to_string(i) + ": " + std::to_string(i) + "'";
    expected += "X-" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  }
  // Block() expects exactly one flush and this test has already made two calls, so the output
  // starts over.
  h.out = testing::FakeOutput();
  EXPECT_EQ(Block(many), expected + "\n");
}

// An expiry that the two-digit year would put in the wrong century is written
// with the whole year; the Date line and nearer expiries keep their form.
TEST_F(VoqUtilsTest, FarExpiriesAreWrittenWithTheWholeYear) {
  // Sixty years on is 2086, which written as 86 would be taken for 1986, so that line has the
  // four-digit year and the short weekday. Forty-one years on is 2067, near enough for the
  // two-digit form.
  testing::fake_now = Utc(2026, 12, 25);
  const std::string date = "Date: Friday, 25-Dec-26 00:00:00 GMT\n";
  EXPECT_EQ(Block("-EXP '60 years' -NOC -NOEL"), "Expires: Wed, 25 Dec 2086 00:00:00 GMT\n" + date + kServer +
                                                     "\nMIME-Version: 1.0\n");
  h.out = testing::FakeOutput();
  EXPECT_EQ(Block("-EXP '41 years' -NOC -NOEL"), "Expires: Sunday, 25-Dec-67 00:00:00 GMT\n" + date + kServer +
                                                     "\nMIME-Version: 1.0\n");
}

// The status in the form the server takes, chosen by VOQ_STATUS or by what
// the server tells the program.
struct StatusCase {
  std::map<std::string, std::string> env;
  std::string options;
  std::string first_line;  // the block's first line
};

class VoqUtilsStatus : public VoqUtilsTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(VoqUtilsStatus, TakesTheFormTheServerTakes) {
  h.env.vars = GetParam().env;
  // Added after the assignment above, which replaces the whole map and would wipe it out.
  h.env.vars["SERVER_PROTOCOL"] = "HTTP/1.1";
  // Without a Date line, the first line is the Server line whenever no status line is written, and
  // the last cases rely on that.
  std::string block = Block(GetParam().options + " -NOD -NOC");
  EXPECT_EQ(block.substr(0, block.find('\n')), GetParam().first_line);
}

const std::map<std::string, std::string> kApache = {{"SERVER_SOFTWARE", "Apache/2.4.62 (Debian)"}};
// VOQ_STATUS is read in any case and overrides both the server name and the script name; a value
// other than cgi or line leaves the choice to those. The server name is matched with its case, so
// "Apache" gives the Status form and "apache" does not. An nph- prefix counts only in the last
// part of the path: /cgi/nph-page.rexx gets the full status line, /nph/page.rexx does not.
INSTANTIATE_TEST_SUITE_P(
    Forms, VoqUtilsStatus,
    ::testing::Values(
        StatusCase{{}, "-V -S 404 -R 'Not Here'", "HTTP/1.1 404 Not Here"},
        StatusCase{{{"SERVER_SOFTWARE", "lighttpd/1.4.69"}}, "-V -S 404 -R 'Not Here'", "HTTP/1.1 404 Not Here"},
        StatusCase{{{"SERVER_SOFTWARE", "busybox httpd/1.35.0"}}, "-V -S 404", "HTTP/1.1 404 Not Found"},
        StatusCase{kApache, "-V -S 404 -R 'Not Here'", "Status: 404 Not Here"},
        StatusCase{{{"SERVER_SOFTWARE", "Apache"}}, "-V -S 302", "Status: 302 Found"},
        StatusCase{{{"SERVER_SOFTWARE", "nginx/1.22.1"}}, "-V -S 404 -R 'Not Here'", "Status: 404 Not Here"},
        StatusCase{{{"SERVER_SOFTWARE", "apache"}}, "-V -S 404", "HTTP/1.1 404 Not Found"},
        StatusCase{{{"SERVER_SOFTWARE", "nginx/1.22.1"}, {"SCRIPT_NAME", "/cgi/nph-page.rexx"}}, "-V -S 404",
                   "HTTP/1.1 404 Not Found"},
        StatusCase{{{"SERVER_SOFTWARE", "nginx/1.22.1"}, {"SCRIPT_NAME", "/nph/page.rexx"}}, "-V -S 404",
                   "Status: 404 Not Found"},
        StatusCase{{{"VOQ_STATUS", "cgi"}}, "-V -S 404 -R 'Not Here'", "Status: 404 Not Here"},
        StatusCase{{{"VOQ_STATUS", "CGI"}, {"SCRIPT_NAME", "nph-x.rexx"}}, "-V -S 404", "Status: 404 Not Found"},
        StatusCase{{{"VOQ_STATUS", "Line"}, {"SERVER_SOFTWARE", "Apache/2.4"}}, "-V -S 404", "HTTP/1.1 404 Not Found"},
        StatusCase{{{"VOQ_STATUS", "other"}, {"SERVER_SOFTWARE", "Apache/2.4"}}, "-V -S 404", "Status: 404 Not Found"},
        StatusCase{{{"VOQ_STATUS", ""}}, "-V -S 404", "HTTP/1.1 404 Not Found"},
        // A CGI Status line needs a code: without one the server's own stands.
        StatusCase{kApache, "-V", "Server: Apache/2.4.62 (Debian)"},
        StatusCase{kApache, "-S 404", "Server: Apache/2.4.62 (Debian)"}));

// Extension: -REDIRECT, its status by the method, a status's own phrase
// without -R, in both forms; the whole block for each.
struct RedirectCase {
  std::map<std::string, std::string> env;
  std::string options;
  std::string block;  // the status line; then come the Server line and the Location line
  std::string location = "/n";
};

class VoqUtilsRedirect : public VoqUtilsTest, public ::testing::WithParamInterface<RedirectCase> {};

// Without -S, the status is 303 for POST and 302 for GET, HEAD or no method at all; a given -S
// wins, as 307 does. A redirect writes its status even without -V, then in the Status form, and it
// lets -R stand without -S. A code with no known phrase, such as 599, ends the line without a
// trailing blank.
TEST_P(VoqUtilsRedirect, WritesLocationAndStatus) {
  h.env.vars = GetParam().env;
  h.env.vars["SERVER_PROTOCOL"] = "HTTP/1.1";
  std::string block = Block(GetParam().options + " -NOD -NOC -NOEL");
  std::string server = h.env.vars.count("SERVER_SOFTWARE") ? h.env.vars["SERVER_SOFTWARE"] : "<Info not available>";
  // An empty location in a case means that no Location line is expected at all, not an empty one.
  std::string location = GetParam().location.empty() ? "" : "Location: " + GetParam().location + "\n";
  EXPECT_EQ(block, GetParam().block + "Server: " + server + "\nMIME-Version: 1.0\n" + location)
      << GetParam().options;
}
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Redirects, VoqUtilsRedirect,
    ::testing::Values(
        RedirectCase{{{"REQUEST_METHOD", "GET"}}, "-REDIRECT /next", "Status: 302 Found\n", "/next"},
        RedirectCase{{{"REQUEST_METHOD", "POST"}}, "-RED /next", "Status: 303 See Other\n", "/next"},
        RedirectCase{{{"REQUEST_METHOD", "HEAD"}}, "-red /next", "Status: 302 Found\n", "/next"},
        RedirectCase{{{"REQUEST_METHOD", "POST"}}, "-V -RED /next", "HTTP/1.1 303 See Other\n", "/next"},
        RedirectCase{{{"REQUEST_METHOD", "POST"}, {"SERVER_SOFTWARE", "Apache/2.4"}}, "-V -RED /n", "Status: 303 See Other\n"},
        RedirectCase{{{"REQUEST_METHOD", "POST"}}, "-RED /n -S 307", "Status: 307 Temporary Redirect\n"},
        RedirectCase{{{"REQUEST_METHOD", "POST"}}, "-RED /n -S 301 -R Gone", "Status: 301 Gone\n"},
        RedirectCase{{}, "-RED /n -R 'Look there'", "Status: 302 Look there\n"},
        RedirectCase{{}, "-RED /n -U /other", "Status: 302 Found\n"},
        RedirectCase{{}, "-V -S 413", "HTTP/1.1 413 Content Too Large\n", ""},
        RedirectCase{{}, "-V -S 599", "HTTP/1.1 599\n", ""},
        RedirectCase{{}, "-V -S 2000", "HTTP/1.1 2000\n", ""},
        RedirectCase{{}, "-V -S abc", "HTTP/1.1 abc\n", ""},
        RedirectCase{{}, "-S 404", "", ""}));
// clang-format on

TEST_F(VoqUtilsTest, ARedirectWritesItsLocationWhereUriWouldBe) {
  // POST is what makes the status 303. The URL of -RED is used although -U comes later in the
  // string, and its blank is written as it was given.
  h.env.vars["REQUEST_METHOD"] = "POST";
  EXPECT_EQ(Block("-RED '/a b?c=1' -U /other -NOD -NOC"),
            "Status: 303 See Other\n" + kServer + "\nMIME-Version: 1.0\nLocation: /a b?c=1\n\n");
}

// "-R", "-RE" and "-REASON" are still REASON's.
TEST_F(VoqUtilsTest, AWordShorterThanRedStaysReason) {
  for (std::string word : {"-R", "-RE", "-REASON"}) {
    // The message tells which option took the word: REASON without a status is 25, whereas -RED
    // would have written a redirect and returned "0".
    EXPECT_EQ(h.Run(VoqUtils, {word + " /n"}), "8") << word;
    EXPECT_EQ(h.Msgi(), "VOQUTI025E");
  }
}

TEST_F(VoqUtilsTest, ARedirectUrlWithALineEndIsRefused) {
  // A line end is refused in the middle, at the end and on its own, as a carriage return or a line
  // feed. The message is 68, not the 22 that -U gives for the same text.
  for (std::string url : {"'/a\r\nSet-Cookie: x=1'", "'/a\n'", "'\r'"}) {
    h.out = testing::FakeOutput();
    EXPECT_EQ(h.Run(VoqUtils, {"-RED " + url}), "8") << url;
    EXPECT_EQ(h.Msgi(), "VOQUTI068E");
    EXPECT_EQ(h.out.text(), "");
  }
}

TEST_F(VoqUtilsTest, ReasonIsReportedBeforeExpiry) {
  // Both options are wrong, and -EXP comes first in the string, so the order of the checks decides
  // the message and not the order of the options.
  EXPECT_EQ(h.Run(VoqUtils, {"-EXP 'x' -R OK"}), "8");
  EXPECT_EQ(h.Msgi(), "VOQUTI025E");
}

TEST_F(VoqUtilsTest, AnExpiresValueWithALineEndIsOnlyReadNotWritten) {
  // The line feed does not part the number from its unit: "1", the line feed and "day" are read as
  // one word, which is not numeric, and the message repeats it whole.
  EXPECT_EQ(h.Run(VoqUtils, {"-EXP '1\nday'"}), "8");
  EXPECT_EQ(h.Mtxt(), "Expires argument 1\nday should be numeric.");
}

TEST_F(VoqUtilsTest, StandardOutputModeNeedsNoMemoryForTheBlock) {
  SweepAllocations([](Harness& run) { run.Run(VoqUtils, {"-V -S 200 -EXP '1 day' -U /x"}); },
                   [](Harness& run, const FaultRun&) {
                     // The first 16 and the last 14 characters are the status line and the
                     // Location line with its blank line. Finding both shows that the block was
                     // written from start to end while allocations were failing.
                     EXPECT_EQ(run.out.text().substr(0, 16), "Html 1.0 200 OK\n");
                     EXPECT_EQ(run.out.text().substr(run.out.text().size() - 14), "Location: /x\n\n");
                   },
                   Failing::kFromThenOn);
}

// A value-taking option with nothing after it ends the call quietly: "0",
// nothing written, the message variables as an earlier call left them; a
// stem has been dropped all the same.
TEST_F(VoqUtilsTest, MissingValueEndsTheCallWithZeroAndNoMessage) {
  for (std::vector<Harness::Arg> args : {std::vector<Harness::Arg>{"-CT"}, {"-V -CT    "}, {"-V -CT", "="}}) {
    Harness run;
    // The old element and message 25 are planted first, because the call under test is expected to
    // leave the message alone. That earlier call also flushes, hence the count of 2 further down.
    run.pool.Set("VOQ_HDR.1", "old");
    run.Run(VoqUtils, {"-V -R x"});  // leaves message 25
    EXPECT_EQ(run.Run(VoqUtils, args), "0");
    EXPECT_EQ(run.Msgi(), "VOQUTI025E");
    EXPECT_EQ(run.out.text(), "");
    EXPECT_EQ(run.out.flushes, 2);
    // Only the case with a stem argument has two arguments, and only there may the old element be
    // gone.
    EXPECT_EQ(run.pool.Has("VOQ_HDR.1"), args.size() == 1);
  }
}

// Fail each allocation in turn, once and from then on: like every batch of
// the package, an element that memory cannot be found for is left out, the
// others are set, and the call reports success.
TEST_F(VoqUtilsTest, OutOfMemoryInStemModeLeavesOutOnlyTheElementsItHits) {
  const std::string options = "-V -S 200 -EXP '1 day' -U /x -EXT 'X-A: b'";
  Harness whole;
  whole.Run(VoqUtils, {options, "="});
  // The reference from an undisturbed run: nine lines and the count. In the sweeps below an
  // element may be absent, but one that is present must have its full value, never a shortened
  // one.
  auto complete = whole.pool.WithPrefix("VOQ_HDR.");
  ASSERT_EQ(complete.size(), 10u);
  for (Failing failing : {Failing::kOnce, Failing::kFromThenOn}) {
    // Counts the runs that lost at least one element. If it stayed at zero, the sweep would have
    // hit nothing and its other checks would prove little.
    long missing = 0;
    SweepAllocations(
        [&](Harness& run) { EXPECT_EQ(run.Run(VoqUtils, {options, "="}), "0"); },
        [&](Harness& run, const FaultRun&) {
          EXPECT_EQ(run.out.text(), "");
          for (const auto& [name, value] : run.pool.WithPrefix("VOQ_HDR.")) EXPECT_EQ(complete[name], value) << name;
          if (run.pool.WithPrefix("VOQ_HDR.").size() < complete.size()) ++missing;
        },
        failing);
    EXPECT_GE(missing, 1) << "the line text allocates (a batch of ten lines needs no heap)";
  }
}


// The Set-Cookie lines come after the HEADER lines, in the order given, in
// either mode; Secure when the request came over HTTPS.
TEST_F(VoqUtilsTest, CookieLinesFollowTheHeaderLines) {
  // The cookie options stand on both sides of -H, yet their lines come after it, in the order b,
  // a.
  const std::string options =
      "-NOD -NOC -COOKIE b 'x y' -H 'X-A: 1' -COOKIE a 'Ann; x=1 %41 \"q\"' 'Expires=1 hour; SameSite=Strict'";
  const std::string head = kServer + "\nMIME-Version: 1.0\nX-A: 1\n";
  const std::string b = "Set-Cookie: b=x%20y; Path=/; HttpOnly; SameSite=Lax";
  // In the value, the semicolon, blanks and quotes are percent-encoded but the equals sign is not.
  // The percent sign is encoded too, so "%41" becomes "%2541" and reads back as it was given. One
  // hour yields both Max-Age=3600 and the matching date at 11:00. The given SameSite replaces Lax,
  // while Path and HttpOnly keep their defaults.
  const std::string a =
      "Set-Cookie: a=Ann%3B%20x=1%20%2541%20%22q%22; Path=/; Max-Age=3600; Expires=Wed, 31 Jan 2001 11:00:00 GMT; "
      "HttpOnly; SameSite=Strict";
  EXPECT_EQ(Block(options), head + b + "\n" + a + "\n\n");

  Harness s;
  s.env.vars["HTTPS"] = "on";
  EXPECT_EQ(s.Run(VoqUtils, {options + " -NOEL", "C."}), "0");
  // Builds the expected HTTPS line from the plain one by putting Secure just before HttpOnly. The
  // line must contain HttpOnly, since insert throws when find comes back with nothing.
  auto secure = [](std::string line) { return line.insert(line.find("; HttpOnly"), "; Secure"); };
  // Without the blank line there are five elements: Server, MIME-Version, X-A and then the two
  // cookies as 4 and 5.
  EXPECT_EQ(s.pool.Get("C.0"), "5");
  EXPECT_EQ(s.pool.Get("C.4"), secure(b));
  EXPECT_EQ(s.pool.Get("C.5"), secure(a));
  EXPECT_EQ(s.out.text(), "");
}

}  // namespace
}  // namespace voq::headers
