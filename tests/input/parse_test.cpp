/*
 * Checks VoqParse on GET requests and urlencoded POST bodies, from the option scan to the
 * variables it sets. Get and Post load a fake environment and standard input, Run makes the call,
 * and the tests then look at the fake variable pool, the message variables, the result and how far
 * the input was read. The expectations follow the order of a call: options, the VOQ.0 marker, the
 * stem, the request data, the list and last the fields. How far a call came can therefore be told
 * from which of these left a trace. The last tests use random bodies and failing allocations.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "input/functions.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fault_sweep.h"

namespace voq::input {
namespace {

using testing::Failing;
using testing::FaultRun;
using testing::Harness;
using testing::SweepAllocations;
using Arg = Harness::Arg;

// A harness whose request is a GET with the given query string.
struct Get : Harness {
  // The query is stored as given, so a test writes its own percent signs and plus signs.
  explicit Get(const std::string& query) {
    env.vars["REQUEST_METHOD"] = "GET";
    env.vars["QUERY_STRING"] = query;
  }
};

// A harness whose request is a POST with the given length and body.
struct Post : Harness {
  // The length is text and independent of the body, so tests can pass one that is malformed, too
  // large or too small. The method can be replaced to send a body under another name.
  Post(const std::string& length, const std::string& body, const std::string& method = "POST") {
    env.vars["REQUEST_METHOD"] = method;
    env.vars["CONTENT_LENGTH"] = length;
    in.data = body;
  }
};

// The names of every request of every Send after the first `skip` sends
// (from the pool's copies: a sent batch's own storage is gone).
std::vector<std::string> SentNames(const Harness& h, size_t skip = 0) {
  size_t first = 0;
  for (size_t s = 0; s < skip && s < h.pool.sends.size(); ++s) first += h.pool.sends[s].size();
  return std::vector<std::string>(h.pool.sent_names.begin() + first, h.pool.sent_names.end());
}

// ---------------------------------------------------------------------------
// Options

struct OptionCase {
  // No value stands for an omitted argument, which still counts as one argument in the call.
  Arg arg;
  std::string result;
  // Null when the option text is accepted; the two flags below then say which layouts must appear.
  const char* text;  // message text when refused
  bool list;
  bool fields;
};

// Found by GoogleTest through the parameter's namespace. PrintToString escapes control characters,
// so the text with the zero byte stays readable in a test name or failure.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << (c.arg ? ::testing::PrintToString(*c.arg) : "omitted"); }

class OptionScanTest : public ::testing::TestWithParam<OptionCase> {};

// A letter counts only directly after its own dash, so "-FK" selects the fields alone and "F K"
// nothing. A zero byte ends the text, which hides the unsupported -X behind it. The message quotes
// the dash and the one character after it.
TEST_P(OptionScanTest, SelectsTheLayouts) {
  const OptionCase& c = GetParam();
  Get h("a=1");
  // One argument is passed even when it is omitted, and then neither layout is made. A call with
  // no arguments at all makes both.
  EXPECT_EQ(h.Run(VoqParse, {c.arg}), c.result);
  if (c.text != nullptr) {
    EXPECT_EQ(h.Mtxt(), c.text);
    EXPECT_FALSE(h.pool.Has("VOQ.0")) << "a refused option leaves no marker";
    return;
  }
  EXPECT_EQ(h.pool.Get("VOQ.1").has_value(), c.list);
  // With the list, VOQ.0 holds its count, 1 for "a=1"; without it the 0 of the marker is still
  // there.
  EXPECT_EQ(h.pool.Get("VOQ.0"), c.list ? "1" : "0");
  EXPECT_EQ(h.pool.Get("VOQ.A").has_value(), c.fields);
  EXPECT_FALSE(h.pool.Has("VOQ_MSGI")) << "success sets no message";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, OptionScanTest, ::testing::Values(
  OptionCase{"-f -k",                     "0", nullptr,                          true,  true },
  OptionCase{"-K-F",                      "0", nullptr,                          true,  true },
  OptionCase{"-FK",                       "0", nullptr,                          false, true },
  OptionCase{"-k",                        "0", nullptr,                          true,  false},
  OptionCase{"F K",                       "0", nullptr,                          false, false},
  OptionCase{"",                          "0", nullptr,                          false, false},
  OptionCase{std::nullopt,                "0", nullptr,                          false, false},
  OptionCase{"-i",                        "0", nullptr,                          false, false},
  OptionCase{std::string("-F\0-X", 5),    "0", nullptr,                          false, true },
  OptionCase{"-F -",                      "8", "Option - not supported.",        false, false},
  OptionCase{"--F",                       "8", "Option -- not supported.",       false, false},
  OptionCase{"-F -x",                     "8", "Option -x not supported.",       false, false},
  OptionCase{"- F",                       "8", "Option -  not supported.",       false, false}
));
// clang-format on

// ---------------------------------------------------------------------------
// The marker

TEST(VoqParse, ASecondCallIsRefusedAndChangesNothing) {
  Get h("a=1");
  ASSERT_EQ(h.Run(VoqParse), "0");
  auto before = h.pool.vars;
  EXPECT_EQ(h.Run(VoqParse), "4");
  EXPECT_EQ(h.Msgi(), "VOQPAR006W");
  EXPECT_EQ(h.Mtxt(), "VOQParse has already been called from this CGI application. Request is ignored.");
  before["VOQ_MSGI"] = h.Msgi(), before["VOQ_RETC"] = "4", before["VOQ_MTXT"] = h.Mtxt();
  EXPECT_EQ(h.pool.vars, before);
  EXPECT_EQ(h.pool.outstanding, 0) << "the fetched value is released";
  // An unsupported option gives 8 and not 4, so the options have to be scanned before VOQ.0 is
  // fetched.
  EXPECT_EQ(h.Run(VoqParse, {"-X"}), "8") << "the option scan comes before the marker";
}

// The marker is set before the request data is looked at, so a call that failed for want of
// REQUEST_METHOD still uses up the one call allowed. Completing the environment afterwards does
// not help.
TEST(VoqParse, TheMarkerOfAFailedCallRefusesTheNext) {
  Harness h;  // no REQUEST_METHOD
  EXPECT_EQ(h.Run(VoqParse), "12");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "0");
  h.env.vars["REQUEST_METHOD"] = "GET";
  h.env.vars["QUERY_STRING"] = "a=1";
  EXPECT_EQ(h.Run(VoqParse), "4");
}

// A failing fetch is treated like an absent VOQ.0, so the call goes on and fills the variables
// instead of ending.
TEST(VoqParse, AFetchThatFailsCountsAsNoMarker) {
  Get h("a=1");
  h.pool.fail_fetch = true;
  EXPECT_EQ(h.Run(VoqParse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.1"), "A=1");
}

// ---------------------------------------------------------------------------
// Arguments and the stem

TEST(VoqParse, TwoArgumentsUseTheStemOfArgument2AndDropIt) {
  Get h("a=1");
  h.pool.Set("FORM.OLD", "x");
  EXPECT_EQ(h.Run(VoqParse, {"-X", "form"}), "0") << "argument 1 is not examined";
  EXPECT_FALSE(h.pool.Has("FORM.OLD"));
  EXPECT_EQ(h.pool.Get("FORM.1"), "A=1");
  EXPECT_EQ(h.pool.Get("FORM.0"), "1");
  EXPECT_EQ(h.pool.Get("FORM.A"), "1");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "0") << "the marker is VOQ.0 whatever the stem";
}

// All four spellings lead to the stem VOQ., so dropping it also removes the marker just set. It
// comes back only as the count of the list, here 2.
TEST(VoqParse, TheDefaultStemNamedByArgument2IsDroppedMarkerIncluded) {
  for (std::string stem : {"=", "=anything", "voq", "VOQ."}) {
    Get h("a=1&b=2");
    h.pool.Set("VOQ.OLD", "x");
    EXPECT_EQ(h.Run(VoqParse, {"", stem}), "0") << stem;
    EXPECT_FALSE(h.pool.Has("VOQ.OLD")) << stem;
    EXPECT_EQ(h.pool.Get("VOQ.0"), "2") << "the list's count replaces the dropped marker";
  }
  // Without REQUEST_METHOD the call ends between the drop and the list, so nothing puts VOQ.0
  // back.
  Harness h;  // ends before the list: no marker remains
  EXPECT_EQ(h.Run(VoqParse, {"", "="}), "12");
  EXPECT_FALSE(h.pool.Has("VOQ.0"));
}

TEST(VoqParse, FewerThanTwoArgumentsKeepTheDefaultStemUndropped) {
  for (std::vector<Arg> args : {std::vector<Arg>{}, {"-F"}}) {
    Get h("a=1");
    h.pool.Set("VOQ.OLD", "x");
    EXPECT_EQ(h.Run(VoqParse, args), "0");
    EXPECT_EQ(h.pool.Get("VOQ.OLD"), "x");
    EXPECT_EQ(h.pool.Get("VOQ.A"), "1");
  }
}

// From three arguments on none of them is examined: neither the unsupported option nor the stem
// has an effect, and older variables stay.
TEST(VoqParse, ThreeOrMoreArgumentsFillTheDefaultStemUndropped) {
  Get h("a=1");
  h.pool.Set("VOQ.OLD", "x");
  EXPECT_EQ(h.Run(VoqParse, {"-X", "form", "extra"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ.OLD"), "x");
  EXPECT_EQ(h.pool.Get("VOQ.1"), "A=1");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1");
  EXPECT_TRUE(h.pool.WithPrefix("FORM.").empty());
}

// The text for a bad stem shows it in upper case, while the one for a stem that is too long, here
// 16 characters, shows it as given. An empty and an omitted stem read the same.
TEST(VoqParse, ARefusedStemEndsTheCallWithTheMarkerSet) {
  struct {
    Arg stem;
    const char* text;
  } cases[] = {{"a.b", "Invalid stem \"A.B\" specified"},
               {"", "Invalid stem \"\" specified"},
               {std::nullopt, "Invalid stem \"\" specified"},
               {"averyveryverylon", "Stem averyveryverylon too long."}};
  for (const auto& c : cases) {
    Get h("a=1");
    EXPECT_EQ(h.Run(VoqParse, {"", c.stem}), "8");
    EXPECT_EQ(h.Mtxt(), c.text);
    EXPECT_EQ(h.pool.Get("VOQ.0"), "0");
    // These are VOQ.0, VOQ_MSGI, VOQ_RETC and VOQ_MTXT, so no request data has been stored.
    EXPECT_EQ(h.pool.vars.size(), 4u) << "the marker and the message variables alone";
  }
}

// ---------------------------------------------------------------------------
// The request data

TEST(VoqParse, MissingEnvironmentVariablesEndTheCall) {
  struct {
    std::map<std::string, std::string> env;
    std::string result, id, text;
  } cases[] = {
      {{}, "12", "VOQPAR008S", "The REQUEST_METHOD environment variable does not exist."},
      {{{"REQUEST_METHOD", "GET"}}, "12", "VOQPAR007S",
       "Request method is GET but the QUERY_CONTENTS environment variable does not exist!"},
      {{{"REQUEST_METHOD", "GET"}, {"QUERY_CONTENTS", "a=1"}}, "12", "VOQPAR007S",
       "Request method is GET but the QUERY_CONTENTS environment variable does not exist!"},
      {{{"REQUEST_METHOD", "POST"}}, "8", "VOQQME020E", "REQUEST_METHOD Environment variable not available."},
      {{{"REQUEST_METHOD", "get"}, {"QUERY_STRING", "a=1"}}, "8", "VOQQME020E",
       "REQUEST_METHOD Environment variable not available."},
  };
  for (const auto& c : cases) {
    Harness h;
    h.env.vars = c.env;
    EXPECT_EQ(h.Run(VoqParse), c.result);
    EXPECT_EQ(h.Msgi(), c.id);
    EXPECT_EQ(h.Mtxt(), c.text);
  }
}

struct LengthCase {
  std::string length;
  std::string result;
  size_t read;  // characters taken from standard input
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.length); }

class ContentLengthTest : public ::testing::TestWithParam<LengthCase> {};

// Only the low 16 bits of the number count: 65537 and -65535 both become 1, 4294967299 = 2^32 + 3
// becomes 3, and -1 becomes 65535, which is over the limit of 4096. Leading blanks and a sign are
// taken, and text without digits is 0.
TEST_P(ContentLengthTest, IsConvertedAsAtoiAndKeptAs16Bits) {
  const LengthCase& c = GetParam();
  // The body has no line feed and is longer than the limit, so the converted length alone decides
  // where reading stops.
  Post h(c.length, std::string(5000, 'x'));
  EXPECT_EQ(h.Run(VoqParse), c.result);
  // A refused length takes nothing from standard input.
  EXPECT_EQ(h.in.pos, c.read);
  if (c.result == "8") {
    EXPECT_EQ(h.Msgi(), "VOQUTI021E");
    EXPECT_EQ(h.Mtxt(), "VOQUtils requires at least one argument.");
  } else {
    // A body of x characters has no equals sign, so it is one name, listed in upper case. A length
    // of 0 gives one empty element.
    EXPECT_EQ(h.pool.Get("VOQ.1"), std::string(c.read, 'X'));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, ContentLengthTest, ::testing::Values(
  LengthCase{"4096",                  "0", 4096},
  LengthCase{"4097",                  "8", 0},
  LengthCase{"-1",                    "8", 0},
  LengthCase{"65535",                 "8", 0},
  LengthCase{"65536",                 "0", 0},
  LengthCase{"65537",                 "0", 1},
  LengthCase{"-65535",                "0", 1},
  LengthCase{"4294967299",            "0", 3},
  LengthCase{"abc",                   "0", 0},
  LengthCase{"",                      "0", 0},
  LengthCase{" \t+12abc",             "0", 12},
  LengthCase{"0x10",                  "0", 0},
  LengthCase{"99999999999999999999",  "8", 0},
  LengthCase{"-99999999999999999999", "0", 0}
));
// clang-format on

TEST(VoqParse, TheBodyIsReadUpToAndIncludingItsFirstLineFeed) {
  Post h("100", "a=1&b=2\nc=3\n");
  EXPECT_EQ(h.Run(VoqParse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.B"), "2\n");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "2");
  EXPECT_FALSE(h.pool.Has("VOQ.C"));
  EXPECT_EQ(h.in.pos, 8u);
}

// Input shorter than the announced length is no error; what arrived is parsed. No input at all
// still makes a list of one empty element.
TEST(VoqParse, TheBodyEndsEarlyAtTheEndOfInput) {
  Post h("100", "a=1");
  EXPECT_EQ(h.Run(VoqParse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1");
  Post empty("10", "");
  EXPECT_EQ(empty.Run(VoqParse), "0");
  EXPECT_EQ(empty.pool.Get("VOQ.0"), "1");
  EXPECT_EQ(empty.pool.Get("VOQ.1"), "");
}

TEST(VoqParse, AZeroByteInTheBodyEndsTheData) {
  // The explicit size is needed because a literal alone would end at the zero byte and never bring
  // b=2 into the input.
  Post h("7", std::string("a=1\0b=2", 7));
  EXPECT_EQ(h.Run(VoqParse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "1");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1");
}

// The method is compared with its letter case, so "get" reads standard input and the query string
// is ignored.
TEST(VoqParse, LowerCaseGetTakesTheBodyPath) {
  Post h("3", "a=1", "get");
  h.env.vars["QUERY_STRING"] = "b=2";
  EXPECT_EQ(h.Run(VoqParse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1");
  EXPECT_FALSE(h.pool.Has("VOQ.B"));
}

TEST(VoqParse, AQueryStringOfUpTo4096CharactersIsTaken) {
  // "a=" and 4094 characters make exactly the 4096 allowed.
  Get h("a=" + std::string(4094, 'v'));
  EXPECT_EQ(h.Run(VoqParse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), std::string(4094, 'v'));
}

TEST(VoqParse, ALongerQueryStringIsRefusedLikeALongerBody) {
  // One character more makes 4097, which is refused whole and not cut to fit; just the marker
  // remains.
  Get h("a=" + std::string(4095, 'v'));
  EXPECT_EQ(h.Run(VoqParse), "8");
  EXPECT_EQ(h.Msgi(), "VOQUTI021E");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "0");
  EXPECT_FALSE(h.pool.Has("VOQ.A"));
}

// ---------------------------------------------------------------------------
// -I

TEST(VoqParse, PublishPutsTheUndecodedBodyIntoTheEnvironment) {
  Post h("100", "a=J%41NE+X\nrest");
  EXPECT_EQ(h.Run(VoqParse, {"-i"}), "0");
  EXPECT_EQ(h.env.vars["QUERY_CONTENTS"], "a=J%41NE+X\n");
  EXPECT_EQ(h.env.vars["REQUEST_METHOD"], "GET");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "0") << "no layout was asked for";
}

// A GET has no body to publish, so the whole environment is compared with a copy taken before the
// call.
TEST(VoqParse, PublishChangesNothingOnAGet) {
  Get h("a=1");
  auto before = h.env.vars;
  EXPECT_EQ(h.Run(VoqParse, {"-I -F"}), "0");
  EXPECT_EQ(h.env.vars, before);
}

TEST(VoqParse, PublishIsOnlyAnOptionOfTheOneArgumentCall) {
  Post h("3", "a=1");
  EXPECT_EQ(h.Run(VoqParse), "0");
  EXPECT_EQ(h.env.vars.count("QUERY_CONTENTS"), 0u);
  EXPECT_EQ(h.env.vars["REQUEST_METHOD"], "POST");
}

// ---------------------------------------------------------------------------
// -K and -F

TEST(VoqParse, TheListHoldsEachElementAsNameEqualsValue) {
  Get h("a=1&b&c=&d=%00&=x&e=J%41NE+DOE");
  EXPECT_EQ(h.Run(VoqParse, {"-K"}), "0");
  EXPECT_EQ(h.pool.WithPrefix("VOQ."), (std::map<std::string, std::string>{{"VOQ.0", "6"},
                                                                         {"VOQ.1", "A=1"},
                                                                         {"VOQ.2", "B"},
                                                                         {"VOQ.3", "C"},
                                                                         {"VOQ.4", "D="},
                                                                         {"VOQ.5", "=x"},
                                                                         {"VOQ.6", "E=JANE DOE"}}));
  ASSERT_EQ(h.pool.sends.size(), 2u) << "the marker, then the whole list in one call";
  // The count goes last in the batch, after the elements it counts.
  EXPECT_EQ(SentNames(h, 1).back(), "VOQ.0");
}

// Names are compared after folding to upper case, so a and A are one field. Each name is sent
// once, in the order of its first appearance.
TEST(VoqParse, FieldsJoinTheValuesOfOneNameByLineFeeds) {
  Get h("a=1&b=2&A=3");
  EXPECT_EQ(h.Run(VoqParse, {"-F"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1\n3");
  EXPECT_EQ(h.pool.Get("VOQ.B"), "2");
  EXPECT_EQ(SentNames(h, 1), (std::vector<std::string>{"VOQ.A", "VOQ.B"}));
}

// The four values of a are "", "x", "" and the %00 that decodes to nothing. Three line feeds join
// them into "\nx\n\n", so the number of values can still be told.
TEST(VoqParse, AnEmptyValueStillContributesItsLineFeed) {
  Get h("a=&a=x&a&b=1&a=%00");
  EXPECT_EQ(h.Run(VoqParse, {"-F"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "\nx\n\n");
}

// Names are folded to upper case but not decoded, so a%41 stays A%41 and does not become the name
// AA. The value beside it is decoded as usual.
TEST(VoqParse, NamesAreTakenUndecoded) {
  Get h("first+name=J%41NE&a%41=1&x.y=2");
  EXPECT_EQ(h.Run(VoqParse, {"-F"}), "0");
  EXPECT_EQ(SentNames(h, 1), (std::vector<std::string>{"VOQ.FIRST+NAME", "VOQ.A%41", "VOQ.X.Y"}));
  EXPECT_EQ(h.pool.Get("VOQ.FIRST+NAME"), "JANE");
}

// A field without a name would be sent as the bare stem "VOQ.", so it must be passed over. The
// older VOQ.KEEP shows that the other variables under the stem are left alone.
TEST(VoqParse, AnElementWithAnEmptyNameIsNoField) {
  for (std::string query : {"", "=x", "&&", "=&=y&a=1"}) {
    Get h(query);
    h.pool.Set("VOQ.KEEP", "k");
    EXPECT_EQ(h.Run(VoqParse), "0");
    for (const std::string& name : SentNames(h)) EXPECT_NE(name, "VOQ.") << query;
    EXPECT_EQ(h.pool.Get("VOQ.KEEP"), "k") << query;
    EXPECT_FALSE(h.pool.stem_values.count("VOQ.")) << query;
  }
  // An empty query is one empty element, so the count is 1 and VOQ.1 exists with an empty value.
  Get h("");
  EXPECT_EQ(h.Run(VoqParse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "1");
  EXPECT_EQ(h.pool.Get("VOQ.1"), "");
  EXPECT_FALSE(h.pool.Has("VOQ.2")) << "a loop to VOQ.0 ends where it should";
}

// The limit of 272 covers the stem too: "VOQ." and 268 characters just fit, and 269 are skipped.
// Under "STEM.", one character longer, the same 268 no longer fit.
TEST(VoqParse, AFieldNameLongerThan272CharactersIsSkipped) {
  std::string fits(268, 'n'), too_long(269, 'n');
  Get h(fits + "=1&" + too_long + "=2&" + too_long + "=3&b=4");
  EXPECT_EQ(h.Run(VoqParse), "0");
  EXPECT_EQ(SentNames(h, 2), (std::vector<std::string>{"VOQ." + std::string(268, 'N'), "VOQ.B"}));
  EXPECT_EQ(h.pool.Get("VOQ.2"), std::string(269, 'N') + "=2") << "the list keeps it";
  Get longer_stem(fits + "=1");
  EXPECT_EQ(longer_stem.Run(VoqParse, {"", "stem"}), "0");
  EXPECT_FALSE(longer_stem.pool.Has("STEM." + std::string(268, 'N')));
}

// The second send has 4 names, three elements and the count; the third has the fields 0, 1 and A.
// Since fields come last they replace list entries of the same name, so VOQ.1 ends as "y" and not
// "0=x".
TEST(VoqParse, TheListIsSentBeforeTheFieldsSoAFieldNamed0Remains) {
  Get h("0=x&1=y&a=1");
  EXPECT_EQ(h.Run(VoqParse), "0");
  ASSERT_EQ(h.pool.sends.size(), 3u) << "marker, list, fields";
  EXPECT_EQ(SentNames(h, 1).size(), 4u + 3u);
  EXPECT_EQ(h.pool.Get("VOQ.0"), "x");
  EXPECT_EQ(h.pool.Get("VOQ.1"), "y");
  EXPECT_EQ(h.pool.Get("VOQ.2"), "1=y");
}

// The query has 4095 characters and merges to 4090 blanks and one line feed. The second query is
// the other extreme: 4095 separators and a name make 4096 elements, of which just the last is a
// field.
TEST(VoqParse, TheLongestValueFitsTheMerge) {
  std::string query = "a=" + std::string(4090, '+') + "&a=";
  Get h(query);
  EXPECT_EQ(h.Run(VoqParse, {"-F"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), std::string(4090, ' ') + "\n");
  Get many(std::string(4095, '&') + "a");
  EXPECT_EQ(many.Run(VoqParse), "0");
  EXPECT_EQ(many.pool.Get("VOQ.0"), "4096");
  EXPECT_EQ(many.pool.Get("VOQ.4096"), "A");
  EXPECT_EQ(many.pool.Get("VOQ.A"), "");
}

// ---------------------------------------------------------------------------
// Hostile input and exhausted memory

TEST(VoqParse, NoRequestSetsAVariableOutsideTheStem) {
  // The fixed seed repeats the same bodies in each run, so a failure can be reproduced.
  std::mt19937 random(7);
  // The characters that matter to the parser appear several times, which makes empty names, broken
  // escapes and repeated separators frequent.
  const std::string alphabet = "&&&==%%++.. aZ09\t\n\xff\x01!";
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    // Each fiftieth round, starting with round 0, uses the full 4096 characters; the others use 0
    // to 63.
    size_t length = round % 50 == 0 ? 4096 : random() % 64;
    for (size_t i = 0; i < length; ++i) body += alphabet[random() % alphabet.size()];
    Post h(std::to_string(length), body);
    ASSERT_EQ(h.Run(VoqParse, {"", "form"}), "0");
    // Two sends are skipped, the marker among them, because VOQ.0 lies outside the stem FORM. by
    // design. The names left must start with the stem and have at least one character after it.
    for (const std::string& name : SentNames(h, 2)) {
      ASSERT_EQ(name.compare(0, 5, "FORM."), 0) << name;
      ASSERT_GT(name.size(), 5u) << ::testing::PrintToString(body);
    }
  }
}

// A failure while decoding gives result 12 before the list is sent. A failure while merging comes
// after the list and shows as status 40, without the fields.
TEST(VoqParse, ExhaustedMemoryIsReportedAndLeavesNothingAllocated) {
  for (Failing failing : {Failing::kOnce, Failing::kFromThenOn}) {
    bool decode_failed = false, merge_failed = false;
    SweepAllocations<Get>(
        [](Get& h) { h.Run(VoqParse); },
        [&](Get& h, const FaultRun& run) {
          std::string_view result = h.result.text();
          if (!run.hit()) {
            EXPECT_EQ(result, "0");
            EXPECT_EQ(h.pool.Get("VOQ.A"), "1\n3");
            return;
          }
          if (result == "12") {
            decode_failed = true;
            // The message text is checked only when a single allocation fails; when all later ones
            // fail too, it is left open.
            if (!run.from_then_on()) {
              EXPECT_EQ(h.Mtxt(), "Short on memory.");
            }
            EXPECT_FALSE(h.pool.Has("VOQ.1"));
          } else {
            EXPECT_EQ(result, "0");
          }
          if (h.result.status() == 40) {
            merge_failed = true;
            EXPECT_FALSE(h.pool.Has("VOQ.A"));
          } else {
            EXPECT_EQ(h.result.status(), 0u);
          }
        },
        failing, std::string("a=1&b=2&a=3"));
    // Both kinds of failure must have occurred in the sweep, or the checks above would have proved
    // nothing.
    EXPECT_TRUE(decode_failed);
    EXPECT_TRUE(merge_failed);
  }
}

// Aims the fault at one allocation. A first call with -K stops after the list and counts its
// allocations; the second call makes the fields as well, and the first allocation past that count
// is made to fail.
TEST(VoqParse, WithoutAMergeBufferTheCallFailsAfterTheList) {
  Get counting("a=1&b=2");
  // The number is far beyond what the call needs, so nothing fails and arming serves just to
  // count.
  allocation_faults().Arm(1000000);
  counting.Run(VoqParse, {"-K"});
  long list_allocations = allocation_faults().count;
  allocation_faults().Disarm();

  Get h("a=1&b=2");
  long before = allocation_faults().outstanding;
  allocation_faults().Arm(list_allocations + 1);
  h.Run(VoqParse);
  allocation_faults().Disarm();
  EXPECT_EQ(h.result.status(), 40u);
  // The list was sent before the merge failed, so it stays complete; only the fields are missing.
  EXPECT_EQ(h.pool.Get("VOQ.0"), "2");
  EXPECT_EQ(h.pool.Get("VOQ.2"), "B=2");
  EXPECT_FALSE(h.pool.Has("VOQ.A"));
  EXPECT_EQ(allocation_faults().outstanding, before);
}

}  // namespace
}  // namespace voq::input
