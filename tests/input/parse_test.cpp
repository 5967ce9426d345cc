/*
 * Runs VoqParse against a fake host and checks what it leaves behind. A test fills the environment
 * and standard input, mostly through Get or Post, calls Harness::Run, then reads the result, the
 * variable pool, the message variables and how much input was taken. Parse uses the default site
 * settings, while ParseWithin and ParseCounted set the bounds. The marker goes out in a send of
 * its own before any form data, so tests that look at the order of names usually skip the first
 * send.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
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

// VOQParse with the site's settings all at their defaults.
void Parse(Call& call) { VoqParse(call, SiteConfig()); }

// A harness whose request is a GET with the given query string.
struct Get : Harness {
  explicit Get(const std::string& query) {
    env.vars["REQUEST_METHOD"] = "GET";
    env.vars["QUERY_STRING"] = query;
  }
};

// A harness whose request is a POST with the given length and body.
struct Post : Harness {
  // The announced length is passed apart from the body, as text, so that a test can announce more
  // than it supplies, less than it supplies, or something that is no number.
  Post(const std::string& length, const std::string& body, const std::string& method = "POST") {
    env.vars["REQUEST_METHOD"] = method;
    env.vars["CONTENT_LENGTH"] = length;
    in.data = body;
  }
};

// The names of every request of every Send after the first `skip` sends
// (from the pool's copies: a sent batch's own storage is gone).
std::vector<std::string> SentNames(const Harness& h, size_t skip = 0) {
  // The names of all sends lie in one flat list, so the sizes of the skipped sends add up to the
  // starting offset. With sends of 2 and 3 names and a skip of 1, `first` is 2 and the last three
  // names are returned. A skip beyond the number of sends gives an empty list.
  size_t first = 0;
  for (size_t s = 0; s < skip && s < h.pool.sends.size(); ++s) first += h.pool.sends[s].size();
  return std::vector<std::string>(h.pool.sent_names.begin() + first, h.pool.sent_names.end());
}

// ---------------------------------------------------------------------------
// Options

struct OptionCase {
  // An argument without a value stands for one that was omitted. That is still a call with one
  // argument, and it selects no layout, whereas a call with no arguments at all sets both.
  Arg arg;
  std::string result;
  const char* text;  // message text when refused
  // Whether the numbered list is expected. Only a letter right after a hyphen counts: -K-F selects
  // both layouts, -FK the fields alone, and F K neither. The scan also ends at a zero byte, so the
  // -X behind one is not refused.
  bool list;
  bool fields;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OptionCase. It makes a failing case show its argument instead of the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << (c.arg ? ::testing::PrintToString(*c.arg) : "omitted"); }

class OptionScanTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionScanTest, SelectsTheLayouts) {
  const OptionCase& c = GetParam();
  Get h("a=1");
  EXPECT_EQ(h.Run(Parse, {c.arg}), c.result);
  if (c.text != nullptr) {
    EXPECT_EQ(h.Mtxt(), c.text);
    EXPECT_FALSE(h.pool.Has("VOQ.0")) << "a refused option leaves no marker";
    return;
  }
  EXPECT_EQ(h.pool.Get("VOQ.1").has_value(), c.list);
  // Without the list, the 0 that the marker put into VOQ.0 remains. With the list, the count
  // replaces it, here 1 for the single element a=1.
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
  // The pool is copied after the first call and only the three message variables are changed in
  // the copy. Comparing whole pools then shows that the refused call touched no other variable.
  Get h("a=1");
  ASSERT_EQ(h.Run(Parse), "0");
  auto before = h.pool.vars;
  EXPECT_EQ(h.Run(Parse), "4");
  EXPECT_EQ(h.Msgi(), "VOQPAR006W");
  EXPECT_EQ(h.Mtxt(), "VOQParse has already been called from this CGI application. Request is ignored.");
  before["VOQ_MSGI"] = h.Msgi(), before["VOQ_RETC"] = "4", before["VOQ_MTXT"] = h.Mtxt();
  EXPECT_EQ(h.pool.vars, before);
  EXPECT_EQ(h.pool.outstanding, 0) << "the fetched value is released";
  EXPECT_EQ(h.Run(Parse, {"-X"}), "8") << "the option scan comes before the marker";
}

TEST(VoqParse, TheMarkerOfAFailedCallRefusesTheNext) {
  // The marker is set before the request is examined, so it records that a call was made and not
  // that it succeeded. Completing the environment afterwards does not help: the next call still
  // ends with 4.
  Harness h;  // no REQUEST_METHOD
  EXPECT_EQ(h.Run(Parse), "12");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "0");
  h.env.vars["REQUEST_METHOD"] = "GET";
  h.env.vars["QUERY_STRING"] = "a=1";
  EXPECT_EQ(h.Run(Parse), "4");
}

// The marker is looked up by a fetch from the pool. When that fetch fails, the call goes on and
// serves the request rather than refusing it as a second call.
TEST(VoqParse, AFetchThatFailsCountsAsNoMarker) {
  Get h("a=1");
  h.pool.fail_fetch = true;
  EXPECT_EQ(h.Run(Parse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.1"), "A=1");
}

// ---------------------------------------------------------------------------
// Arguments and the stem

TEST(VoqParse, TwoArgumentsUseTheStemOfArgument2AndDropIt) {
  // With one argument -X would be refused; with two, argument 1 is passed over and both layouts
  // are set. The stem is given in lower case and used in upper case, and its old variables are
  // dropped before the new ones are set.
  Get h("a=1");
  h.pool.Set("FORM.OLD", "x");
  EXPECT_EQ(h.Run(Parse, {"-X", "form"}), "0") << "argument 1 is not examined";
  EXPECT_FALSE(h.pool.Has("FORM.OLD"));
  EXPECT_EQ(h.pool.Get("FORM.1"), "A=1");
  EXPECT_EQ(h.pool.Get("FORM.0"), "1");
  EXPECT_EQ(h.pool.Get("FORM.A"), "1");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "0") << "the marker is VOQ.0 whatever the stem";
}

TEST(VoqParse, TheDefaultStemNamedByArgument2IsDroppedMarkerIncluded) {
  for (std::string stem : {"=", "=anything", "voq", "VOQ."}) {
    Get h("a=1&b=2");
    h.pool.Set("VOQ.OLD", "x");
    EXPECT_EQ(h.Run(Parse, {"", stem}), "0") << stem;
    EXPECT_FALSE(h.pool.Has("VOQ.OLD")) << stem;
    EXPECT_EQ(h.pool.Get("VOQ.0"), "2") << "the list's count replaces the dropped marker";
  }
  // With no REQUEST_METHOD the call ends after the drop and before the list, so nothing sets VOQ.0
  // again.
  Harness h;  // ends before the list: no marker remains
  EXPECT_EQ(h.Run(Parse, {"", "="}), "12");
  EXPECT_FALSE(h.pool.Has("VOQ.0"));
}

TEST(VoqParse, FewerThanTwoArgumentsKeepTheDefaultStemUndropped) {
  // Neither no argument nor a single one names a stem, so VOQ.OLD survives beside the new fields.
  // Only a call with exactly two arguments drops the stem it fills.
  for (std::vector<Arg> args : {std::vector<Arg>{}, {"-F"}}) {
    Get h("a=1");
    h.pool.Set("VOQ.OLD", "x");
    EXPECT_EQ(h.Run(Parse, args), "0");
    EXPECT_EQ(h.pool.Get("VOQ.OLD"), "x");
    EXPECT_EQ(h.pool.Get("VOQ.A"), "1");
  }
}

// A third argument turns off the meaning of the first two: -X is not refused and form is not taken
// as a stem. Both layouts go to VOQ. and its old variables stay.
TEST(VoqParse, ThreeOrMoreArgumentsFillTheDefaultStemUndropped) {
  Get h("a=1");
  h.pool.Set("VOQ.OLD", "x");
  EXPECT_EQ(h.Run(Parse, {"-X", "form", "extra"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ.OLD"), "x");
  EXPECT_EQ(h.pool.Get("VOQ.1"), "A=1");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1");
  EXPECT_TRUE(h.pool.WithPrefix("FORM.").empty());
}

// A stem with an inner period, an empty stem and an omitted one are refused as invalid, and an
// overlong one has a message of its own. The invalid stem is quoted in upper case, the overlong
// one as it was given.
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
    EXPECT_EQ(h.Run(Parse, {"", c.stem}), "8");
    EXPECT_EQ(h.Mtxt(), c.text);
    EXPECT_EQ(h.pool.Get("VOQ.0"), "0");
    EXPECT_EQ(h.pool.Get("VOQ_HTTP"), "500");
    // The five are VOQ.0, VOQ_HTTP, VOQ_MSGI, VOQ_RETC and VOQ_MTXT. A refusal that set even one
    // form variable would make the pool larger.
    EXPECT_EQ(h.pool.vars.size(), 5u) << "the marker, VOQ_HTTP and the message variables alone";
  }
}

// ---------------------------------------------------------------------------
// The request data

TEST(VoqParse, MissingEnvironmentVariablesEndTheCall) {
  // A GET needs QUERY_STRING, and QUERY_CONTENTS alone does not stand in for it. Any method not
  // matched as written, such as get in lower case, takes the body path and ends for want of
  // CONTENT_LENGTH, although QUERY_STRING is there.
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
    EXPECT_EQ(h.Run(Parse), c.result);
    EXPECT_EQ(h.Msgi(), c.id);
    EXPECT_EQ(h.Mtxt(), c.text);
  }
}

// One announced length and what becomes of it. 65537 would be 1 if cut to 16 bits and 4294967299
// would be 3 in 32 bits, so both must be judged by their full value. Text is read as far as it is
// a number: blanks, a plus sign and 12 before abc give 12, while abc alone gives 0.
struct LengthCase {
  std::string length;
  std::string result;
  size_t data;      // characters of the request data
  size_t consumed;  // characters taken from standard input, those thrown away included
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.length); }

class ContentLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ContentLengthTest, IsAWholeNumberAndARefusedBodyIsReadAndDropped) {
  const LengthCase& c = GetParam();
  // The input holds 5000 characters whatever length is announced. A length of 4097 is over the
  // default bound of 4096 and takes 4097 characters; 65535 is refused too but can take only the
  // 5000 there are; a negative length takes none.
  Post h(c.length, std::string(5000, 'x'));
  EXPECT_EQ(h.Run(Parse), c.result);
  EXPECT_EQ(h.in.pos, c.consumed);
  if (c.result == "8") {
    EXPECT_EQ(h.Msgi(), "VOQUTI021E");
    EXPECT_EQ(h.Mtxt(), "VOQUtils requires at least one argument.");
    EXPECT_FALSE(h.pool.Has("VOQ.1"));
  } else {
    // A body without an equals sign is one element that is all name, and names are put in upper
    // case, so the x characters come back as X. A length of 0 gives an empty VOQ.1.
    EXPECT_EQ(h.pool.Get("VOQ.1"), std::string(c.data, 'X'));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, ContentLengthTest, ::testing::Values(
  LengthCase{"4096",                  "0", 4096, 4096},
  LengthCase{"4097",                  "8", 0,    4097},
  LengthCase{"-1",                    "8", 0,    0},
  LengthCase{"65535",                 "8", 0,    5000},
  LengthCase{"65536",                 "8", 0,    5000},
  LengthCase{"65600",                 "8", 0,    5000},
  LengthCase{"65537",                 "8", 0,    5000},
  LengthCase{"-65535",                "8", 0,    0},
  LengthCase{"4294967299",            "8", 0,    5000},
  LengthCase{"abc",                   "0", 0,    0},
  LengthCase{"",                      "0", 0,    0},
  LengthCase{"0",                     "0", 0,    0},
  LengthCase{"-0",                    "0", 0,    0},
  LengthCase{" \t+12abc",             "0", 12,   12},
  LengthCase{"0x10",                  "0", 0,    0},
  LengthCase{"99999999999999999999",  "8", 0,    5000},
  LengthCase{"-99999999999999999999", "8", 0,    0}
));
// clang-format on

TEST(VoqParse, TheRestOfTheAnnouncedBodyIsReadAndDroppedUpTo16MB) {
  // After the first line feed: the data ends, the rest is read all the same.
  Post h("12", "a=1\nb=2\nc=3\nleft");
  // The announced 12 characters are three lines of 4. The data ends with the first line, whose
  // line feed stays in the value, the other two lines are thrown away, and the word left behind
  // them is not touched.
  EXPECT_EQ(h.Run(Parse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1\n");
  EXPECT_EQ(h.in.pos, 12u);
  // A refused body in pieces and lines, up to the bound and no further.
  const size_t bound = size_t{16} << 20;
  std::string huge(bound + 100, 'x');
  // Line feeds are scattered through the body because input is read in lines. Dropping a refused
  // body must carry on past each of them.
  for (size_t i = 0; i < huge.size(); i += 999) huge[i] = '\n';
  // Both the announced length and the available input lie beyond the bound, so stopping exactly
  // there can only be the bound's doing. In the next request the length is one below the bound,
  // and there the length decides.
  Post big(std::to_string(bound + 50), huge);
  EXPECT_EQ(big.Run(Parse), "8");
  EXPECT_EQ(big.in.pos, bound);
  Post exact(std::to_string(bound - 1), huge);
  EXPECT_EQ(exact.Run(Parse), "8");
  EXPECT_EQ(exact.in.pos, bound - 1);
}

TEST(VoqParse, TheBodyIsReadUpToAndIncludingItsFirstLineFeed) {
  // The first line, a=1&b=2 with its line feed, is 8 characters and is all the data there is. The
  // second line brings the position to 12, the end of the input, although 100 characters were
  // announced.
  Post h("100", "a=1&b=2\nc=3\n");
  EXPECT_EQ(h.Run(Parse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.B"), "2\n");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "2");
  EXPECT_FALSE(h.pool.Has("VOQ.C"));
  EXPECT_EQ(h.in.pos, 12u) << "the rest is read and dropped";
}

// Input that runs out before the announced length is no error; what has arrived is the data. With
// nothing at all there is still one element, empty, so VOQ.0 is 1 and not 0.
TEST(VoqParse, TheBodyEndsEarlyAtTheEndOfInput) {
  Post h("100", "a=1");
  EXPECT_EQ(h.Run(Parse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1");
  Post empty("10", "");
  EXPECT_EQ(empty.Run(Parse), "0");
  EXPECT_EQ(empty.pool.Get("VOQ.0"), "1");
  EXPECT_EQ(empty.pool.Get("VOQ.1"), "");
}

TEST(VoqParse, AZeroByteInTheBodyEndsTheData) {
  // The length is given to the string constructor because a plain literal would stop at the zero
  // byte and the test would lose the part that must be ignored.
  Post h("7", std::string("a=1\0b=2", 7));
  EXPECT_EQ(h.Run(Parse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "1");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1");
}

// The method is compared with its case, so get is no GET: the form comes from standard input and
// the query string is left out.
TEST(VoqParse, LowerCaseGetTakesTheBodyPath) {
  Post h("3", "a=1", "get");
  h.env.vars["QUERY_STRING"] = "b=2";
  EXPECT_EQ(h.Run(Parse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1");
  EXPECT_FALSE(h.pool.Has("VOQ.B"));
}

TEST(VoqParse, AQueryStringOfUpTo4096CharactersIsTaken) {
  // The bound covers the whole query string, name and equals sign included: 2 + 4094 is exactly
  // 4096. The next test adds one character and is refused.
  Get h("a=" + std::string(4094, 'v'));
  EXPECT_EQ(h.Run(Parse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), std::string(4094, 'v'));
}

TEST(VoqParse, ALongerQueryStringIsRefusedLikeALongerBody) {
  Get h("a=" + std::string(4095, 'v'));
  EXPECT_EQ(h.Run(Parse), "8");
  EXPECT_EQ(h.Msgi(), "VOQUTI021E");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "0");
  EXPECT_FALSE(h.pool.Has("VOQ.A"));
}

// ---------------------------------------------------------------------------
// -I

TEST(VoqParse, PublishPutsTheUndecodedBodyIntoTheEnvironment) {
  // What is published is the data as it arrived, up to and including the first line feed, with %41
  // and the plus sign still encoded. REQUEST_METHOD changes from POST to GET along with it.
  Post h("100", "a=J%41NE+X\nrest");
  EXPECT_EQ(h.Run(Parse, {"-i"}), "0");
  EXPECT_EQ(h.env.vars["QUERY_CONTENTS"], "a=J%41NE+X\n");
  EXPECT_EQ(h.env.vars["REQUEST_METHOD"], "GET");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "0") << "no layout was asked for";
}

TEST(VoqParse, PublishChangesNothingOnAGet) {
  Get h("a=1");
  auto before = h.env.vars;
  EXPECT_EQ(h.Run(Parse, {"-I -F"}), "0");
  EXPECT_EQ(h.env.vars, before);
}

// A call without arguments has no option text, so the environment stays as it was and the method
// remains POST.
TEST(VoqParse, PublishIsOnlyAnOptionOfTheOneArgumentCall) {
  Post h("3", "a=1");
  EXPECT_EQ(h.Run(Parse), "0");
  EXPECT_EQ(h.env.vars.count("QUERY_CONTENTS"), 0u);
  EXPECT_EQ(h.env.vars["REQUEST_METHOD"], "POST");
}

// ---------------------------------------------------------------------------
// -K and -F

TEST(VoqParse, TheListHoldsEachElementAsNameEqualsValue) {
  // An element with nothing after its equals sign is listed without the sign, so both b and c=
  // give a bare name. The value %00 is not empty as sent, so D= keeps its sign, but the zero byte
  // it decodes to leaves nothing behind it.
  Get h("a=1&b&c=&d=%00&=x&e=J%41NE+DOE");
  EXPECT_EQ(h.Run(Parse, {"-K"}), "0");
  EXPECT_EQ(h.pool.WithPrefix("VOQ."), (std::map<std::string, std::string>{{"VOQ.0", "6"},
                                                                         {"VOQ.1", "A=1"},
                                                                         {"VOQ.2", "B"},
                                                                         {"VOQ.3", "C"},
                                                                         {"VOQ.4", "D="},
                                                                         {"VOQ.5", "=x"},
                                                                         {"VOQ.6", "E=JANE DOE"}}));
  ASSERT_EQ(h.pool.sends.size(), 2u) << "the marker, then the whole list in one call";
  // The count is sent after the elements it counts.
  EXPECT_EQ(SentNames(h, 1).back(), "VOQ.0");
}

// Names are compared in upper case, so a and A are one field. The field takes the place of its
// first occurrence, which puts VOQ.A before VOQ.B although its last value comes after b.
TEST(VoqParse, FieldsJoinTheValuesOfOneNameByLineFeeds) {
  Get h("a=1&b=2&A=3");
  EXPECT_EQ(h.Run(Parse, {"-F"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1\n3");
  EXPECT_EQ(h.pool.Get("VOQ.B"), "2");
  EXPECT_EQ(SentNames(h, 1), (std::vector<std::string>{"VOQ.A", "VOQ.B"}));
}

// The four values of a are empty, x, empty and a zero byte that ends its value at once. Four
// values need three line feeds, one before the x and two after it; leaving out the empty ones
// would lose the positions.
TEST(VoqParse, AnEmptyValueStillContributesItsLineFeed) {
  Get h("a=&a=x&a&b=1&a=%00");
  EXPECT_EQ(h.Run(Parse, {"-F"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), "\nx\n\n");
}

// Only values are decoded. The plus sign and %41 in a name stay as they are and just the letters
// go to upper case, so a%41 becomes A%41 and not AA.
TEST(VoqParse, NamesAreTakenUndecoded) {
  Get h("first+name=J%41NE&a%41=1&x.y=2");
  EXPECT_EQ(h.Run(Parse, {"-F"}), "0");
  // x.y would be a compound below X: no field at all.
  EXPECT_EQ(SentNames(h, 1), (std::vector<std::string>{"VOQ.FIRST+NAME", "VOQ.A%41"}));
  EXPECT_EQ(h.pool.Get("VOQ.FIRST+NAME"), "JANE");
}

// A field with an empty name would be the bare stem VOQ. itself. The loop checks that no such name
// is sent in any batch, that the stem receives no value, and that a variable already under it is
// kept.
TEST(VoqParse, AnElementWithAnEmptyNameIsNoField) {
  for (std::string query : {"", "=x", "&&", "=&=y&a=1"}) {
    Get h(query);
    h.pool.Set("VOQ.KEEP", "k");
    EXPECT_EQ(h.Run(Parse), "0");
    for (const std::string& name : SentNames(h)) EXPECT_NE(name, "VOQ.") << query;
    EXPECT_EQ(h.pool.Get("VOQ.KEEP"), "k") << query;
    EXPECT_FALSE(h.pool.stem_values.count("VOQ.")) << query;
  }
  Get h("");
  EXPECT_EQ(h.Run(Parse), "0");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "1");
  EXPECT_EQ(h.pool.Get("VOQ.1"), "");
  EXPECT_FALSE(h.pool.Has("VOQ.2")) << "a loop to VOQ.0 ends where it should";
}

TEST(VoqParse, AFieldNameLongerThan272CharactersIsSkipped) {
  // The limit is on the full variable name, stem included: 4 characters of VOQ. and 268 of the
  // field make 272, and one more is skipped. STEM. has 5 characters, so the same 268 make 273
  // there and that field is skipped too.
  std::string fits(268, 'n'), too_long(269, 'n');
  Get h(fits + "=1&" + too_long + "=2&" + too_long + "=3&b=4");
  EXPECT_EQ(h.Run(Parse), "0");
  std::vector<std::string> names = SentNames(h, 1);  // the list, then the fields, in one call
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
            (std::vector<std::string>{"VOQ." + std::string(268, 'N'), "VOQ.B"}));
  EXPECT_EQ(h.pool.Get("VOQ.2"), std::string(269, 'N') + "=2") << "the list keeps it";
  Get longer_stem(fits + "=1");
  EXPECT_EQ(longer_stem.Run(Parse, {"", "stem"}), "0");
  EXPECT_FALSE(longer_stem.pool.Has("STEM." + std::string(268, 'N')));
}

TEST(VoqParse, WithBothLayoutsTheListWinsWhereBothNameAVariable) {
  // Six elements fill VOQ.0 to VOQ.6 in the list, so the fields 0, 1 and 3 give way to it. A field
  // is held back only if its name is written just as the list writes its numbers and is no greater
  // than the count: 01 is set here, and so is 7 below, where the list has two elements.
  Get h("0=999999999&1=y&3=z&01=w&a=1&0=again");
  EXPECT_EQ(h.Run(Parse), "0");
  ASSERT_EQ(h.pool.sends.size(), 2u) << "the marker, then the list and the fields in one call";
  EXPECT_EQ(h.pool.Get("VOQ.0"), "6");
  EXPECT_EQ(h.pool.Get("VOQ.1"), "0=999999999");
  EXPECT_EQ(h.pool.Get("VOQ.3"), "3=z");
  std::vector<std::string> names = SentNames(h, 1);
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"VOQ.01", "VOQ.A"}))
      << "01 and 7 are no tail of the list";
  Get beyond("7=x&a=1");
  EXPECT_EQ(beyond.Run(Parse), "0");
  EXPECT_EQ(beyond.pool.Get("VOQ.7"), "x");
  Get fields_alone("0=5&1=y");
  EXPECT_EQ(fields_alone.Run(Parse, {"-F"}), "0");
  EXPECT_EQ(fields_alone.pool.Get("VOQ.1"), "y") << "without the list a field is set as named";
}

TEST(VoqParse, TheLongestValueFitsTheMerge) {
  // Each plus sign decodes to a blank, so the value is 4090 blanks, then the line feed that joins
  // the empty second value. The query is 4095 characters, just inside the default bound.
  std::string query = "a=" + std::string(4090, '+') + "&a=";
  Get h(query);
  EXPECT_EQ(h.Run(Parse, {"-F"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ.A"), std::string(4090, ' ') + "\n");
  // This is the most elements 4096 characters can hold: 4095 separators make 4096 elements, of
  // which the last alone has a name.
  Get many(std::string(4095, '&') + "a");
  SiteConfig site;
  site.max_fields = 4096;  // the default bound on elements is lower
  EXPECT_EQ(many.Run([&site](Call& c) { VoqParse(c, site); }), "0");
  EXPECT_EQ(many.pool.Get("VOQ.0"), "4096");
  EXPECT_EQ(many.pool.Get("VOQ.4096"), "A");
  EXPECT_EQ(many.pool.Get("VOQ.A"), "");
}

// ---------------------------------------------------------------------------
// The site's bound, cookies and raw bodies

// VOQParse under a site whose bound on request data is `limit`.
std::string ParseWithin(Harness& h, size_t limit, const std::vector<Arg>& args = {}) {
  // Only the bound on bytes changes; the bound on elements keeps its default.
  SiteConfig site;
  site.max_form_data = limit;
  return h.Run([&site](Call& c) { VoqParse(c, site); }, args);
}

TEST(VoqParse, TheSitesBoundTakesLargerBodiesAndQueryStrings) {
  std::string textarea(500000, 'w');
  // Each %41 replaces three characters, so the encoded length stays 500000. The 8 added to the
  // announced length are t= in front and &x=1&t behind.
  for (size_t i = 0; i < textarea.size(); i += 1000) textarea.replace(i, 3, "%41");
  Post h(std::to_string(textarea.size() + 8), "t=" + textarea + "&x=1&t");
  EXPECT_EQ(ParseWithin(h, 1000000), "0");
  std::string decoded = textarea;
  for (size_t i = 0, n = 0; (i = decoded.find("%41", i)) != std::string::npos; ++n) decoded.replace(i, 3, "A");
  // The second t has no value but still adds its line feed to the joined field. Comparing inside
  // EXPECT_TRUE keeps a failure from printing both half-megabyte strings.
  EXPECT_TRUE(h.pool.Get("VOQ.T") == decoded + "\n");
  EXPECT_TRUE(h.pool.Get("VOQ.1") == "T=" + decoded);
  EXPECT_EQ(h.pool.Get("VOQ.0"), "3");
  Post over("5001", std::string(5001, 'a'));
  EXPECT_EQ(ParseWithin(over, 5000), "8");
  EXPECT_EQ(over.Msgi(), "VOQUTI021E");
  EXPECT_EQ(over.in.pos, 5001u);
  Post under("4097", std::string(4097, 'a'));
  EXPECT_EQ(under.Run(Parse), "8") << "the default stays 4096";
  Get query("a=" + std::string(9998, 'q'));
  EXPECT_EQ(ParseWithin(query, 10000), "0");
  EXPECT_EQ(query.pool.Get("VOQ.A")->size(), 9998u);
  Get longer("a=" + std::string(9999, 'q'));
  EXPECT_EQ(ParseWithin(longer, 10000), "8");
  Get small("a=12345");
  EXPECT_EQ(ParseWithin(small, 6), "8") << "a bound below the default counts too";
}

// Cookies get the same two layouts as a form: the quotes around a value go, repeated names are
// joined, and the cookie named 0 appears only in the list because VOQ_COOKIE.0 is the count.
// Unlike an empty form, which counts one element, a missing header gives a count of 0.
TEST(VoqParse, CookiesGoToTheirOwnStemInBothLayouts) {
  Get h("a=1");
  h.env.vars["HTTP_COOKIE"] = "session=\"abc\"; theme=dark; 0=9; theme=light";
  h.pool.Set("VOQ_COOKIE.OLD", "x");
  EXPECT_EQ(h.Run(Parse, {"-C -F"}), "0");
  EXPECT_EQ(h.pool.WithPrefix("VOQ_COOKIE."), (std::map<std::string, std::string>{{"VOQ_COOKIE.0", "4"},
                                                                                {"VOQ_COOKIE.1", "SESSION=abc"},
                                                                                {"VOQ_COOKIE.2", "THEME=dark"},
                                                                                {"VOQ_COOKIE.3", "0=9"},
                                                                                {"VOQ_COOKIE.4", "THEME=light"},
                                                                                {"VOQ_COOKIE.SESSION", "abc"},
                                                                                {"VOQ_COOKIE.THEME", "dark\nlight"}}));
  EXPECT_EQ(h.pool.Get("VOQ.A"), "1") << "the form as the other options say";
  EXPECT_FALSE(h.pool.Has("VOQ.1"));
  Get none("a=1");
  EXPECT_EQ(none.Run(Parse, {"-c"}), "0");
  EXPECT_EQ(none.pool.Get("VOQ_COOKIE.0"), "0");
  Get within("a=1");
  // The header is 4097 characters, one over the default bound on form data, and is still taken.
  within.env.vars["HTTP_COOKIE"] = "a=" + std::string(4095, 'c');
  EXPECT_EQ(within.Run(Parse, {"-C"}), "0") << "the form's bound is not the cookies'";
  EXPECT_EQ(within.pool.Get("VOQ_COOKIE.A")->size(), 4095u);
}

// Extension: -Q puts the query string's fields in VOQ_QUERY., whatever the
// method, dropped first, in both layouts; a refused form sets none.
struct QueryCase {
  const char* what;
  std::string method;
  std::string query;
  std::string body;
  std::string options;
  std::string result;
  std::map<std::string, std::string> query_stem;  // VOQ_QUERY. after the call
  // Only the variables named here are compared, so a case need not list everything the form sets.
  std::map<std::string, std::string> form;        // VOQ.A, VOQ.ID
};

// clang-format off
const QueryCase kQueryCases[] = {
  {"a POST's body and its query string", "POST", "id=3", "a=1", "-F -Q", "0",
   {{"VOQ_QUERY.0", "1"}, {"VOQ_QUERY.1", "ID=3"}, {"VOQ_QUERY.ID", "3"}}, {{"VOQ.A", "1"}}},
  {"a GET's query string in both stems", "GET", "id=3&id=4", "", "-F -Q", "0",
   {{"VOQ_QUERY.0", "2"}, {"VOQ_QUERY.1", "ID=3"}, {"VOQ_QUERY.2", "ID=4"}, {"VOQ_QUERY.ID", "3\n4"}},
   {{"VOQ.ID", "3\n4"}}},
  {"a POST without a query string", "POST", "", "a=1", "-F -q", "0",
   {{"VOQ_QUERY.0", "1"}, {"VOQ_QUERY.1", ""}}, {{"VOQ.A", "1"}}},
  {"a list name from the query is the list's", "POST", "0=9&1=x", "a=1", "-F -Q", "0",
   {{"VOQ_QUERY.0", "2"}, {"VOQ_QUERY.1", "0=9"}, {"VOQ_QUERY.2", "1=x"}}, {{"VOQ.A", "1"}}},
  {"a refused body sets no query fields", "POST", "id=3", "a=%ff", "-F -Q -U", "8", {}, {}},
  {"an ill-formed query field under -U refuses the form too", "POST", "id=%ff", "a=1", "-F -Q -U", "8", {}, {}},
  {"HEAD is read as GET", "HEAD", "id=3", "ignored", "-F -Q", "0",
   {{"VOQ_QUERY.0", "1"}, {"VOQ_QUERY.1", "ID=3"}, {"VOQ_QUERY.ID", "3"}}, {{"VOQ.ID", "3"}}},
};
// clang-format on

class QueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryTest, FillsVoqQuery) {
  const QueryCase& c = GetParam();
  Harness h;
  h.env.vars["REQUEST_METHOD"] = c.method;
  h.env.vars["QUERY_STRING"] = c.query;
  // HEAD and GET cases get no CONTENT_LENGTH, so the HEAD case shows that its waiting body is
  // neither needed nor read as the form.
  if (c.method == "POST") h.env.vars["CONTENT_LENGTH"] = std::to_string(c.body.size());
  h.in.data = c.body;
  h.pool.Set("VOQ_QUERY.OLD", "x");
  EXPECT_EQ(h.Run(Parse, {c.options}), c.result) << c.what << ": " << h.Mtxt();
  auto stem = h.pool.WithPrefix("VOQ_QUERY.");
  // Removing the old variable from the copy lets the refused cases expect an empty map, which then
  // means that no query field was set.
  if (c.result != "0") stem.erase("VOQ_QUERY.OLD");  // a refused call leaves the stem alone
  EXPECT_EQ(stem, c.query_stem) << c.what;
  for (const auto& [name, value] : c.form) EXPECT_EQ(h.pool.Get(name), value) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Options, QueryTest, ::testing::ValuesIn(kQueryCases));

// HEAD: no body is read, whatever CONTENT_LENGTH says, and none is needed.
TEST(VoqParse, HeadReadsNoBody) {
  Harness h;
  h.env.vars["REQUEST_METHOD"] = "HEAD";
  h.env.vars["QUERY_STRING"] = "x=1";
  h.in.data = "y=2";
  EXPECT_EQ(h.Run(Parse, {"-F"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ.X"), "1");
  EXPECT_EQ(h.in.pos, 0u) << "the body is not touched";
}

// The cookies' own bounds: bytes (VOQ_MAX_COOKIE_DATA) and pairs
// (VOQ_MAX_FIELDS). Over either, the cookies are left out with a warning and
// the form is still read; a message of the form's own is the one shown.
struct CookieBoundCase {
  const char* what;
  std::string header;
  size_t max_cookie_data;
  unsigned max_fields;
  std::string query;
  std::string result;
  std::string msgi;      // empty: none
  std::string mtxt;
  std::string cookies;   // VOQ_COOKIE.0
};

TEST(VoqParse, ACookieHeaderOverItsBoundsIsLeftOutAndTheFormStillRead) {
  // The name and equals sign are 4 bytes, which makes the header exactly 16384, still allowed. The
  // cases that append a semicolon go one byte over. For the other bound, blank pairs between
  // semicolons do not count, but a name without a value, like the d below, does.
  const std::string big = "big=" + std::string(16380, 'c');  // 16384 bytes
  const CookieBoundCase cases[] = {
      {"at the byte bound", big, 16384, 2000, "a=1", "0", "", "", "1"},
      {"over the byte bound", big + ";", 16384, 2000, "a=1", "4", "VOQPAR057W",
       "The cookies were left out: the Cookie header has more than 16384 bytes.", "0"},
      {"a lower byte bound", "a=12345", 6, 2000, "a=1", "4", "VOQPAR057W",
       "The cookies were left out: the Cookie header has more than 6 bytes.", "0"},
      {"at the pair bound, blank pairs aside", "a=1;; b=2; ;c=3;", 16384, 3, "a=1", "0", "", "", "3"},
      {"over the pair bound", "a=1; b=2; c=3; d", 16384, 3, "a=1", "4", "VOQPAR057W",
       "The cookies were left out: the Cookie header has more than 3 pairs.", "0"},
      {"the form's refusal is what shows", big + ";", 16384, 2000, "a=" + std::string(4095, 'q'), "8", "VOQUTI021E",
       "VOQUtils requires at least one argument.", "0"},
      {"the form's count too", "a=1; b=2; c=3; d", 16384, 3, "a=1&b&c&d", "8", "VOQPAR055E",
       "The form data has more than 3 elements.", "0"},
  };
  for (const CookieBoundCase& c : cases) {
    Get h(c.query);
    h.env.vars["HTTP_COOKIE"] = c.header;
    h.pool.Set("VOQ_COOKIE.OLD", "x");
    SiteConfig site;
    site.max_cookie_data = c.max_cookie_data;
    site.max_fields = c.max_fields;
    EXPECT_EQ(h.Run([&site](Call& call) { VoqParse(call, site); }, {"-C -F"}), c.result) << c.what;
    // A call that succeeds sets no VOQ_RETC, so a missing one is read as 0.
    EXPECT_EQ(h.pool.Get("VOQ_RETC").value_or("0"), c.result) << c.what;
    EXPECT_EQ(h.pool.Get("VOQ_MSGI").value_or(""), c.msgi) << c.what;
    if (!c.msgi.empty()) {
      EXPECT_EQ(h.Mtxt(), c.mtxt) << c.what;
    }
    EXPECT_EQ(h.pool.Get("VOQ_COOKIE.0"), c.cookies) << c.what;
    EXPECT_FALSE(h.pool.Has("VOQ_COOKIE.OLD")) << c.what << ": dropped either way";
    if (c.cookies == "0") {
      // When the cookies are left out, the count of 0 is the only variable under their stem, with
      // no partial set of pairs.
      EXPECT_EQ(h.pool.WithPrefix("VOQ_COOKIE.").size(), 1u) << c.what;
    }
    if (c.result != "8") {
      EXPECT_EQ(h.pool.Get("VOQ.A"), "1") << c.what << ": the form is read";
    }
  }
}

// ---------------------------------------------------------------------------
// The bound on elements

// VOQParse under a site with these bounds on elements and on request data.
std::string ParseCounted(Harness& h, unsigned max_fields, size_t max_form_data, const std::vector<Arg>& args = {}) {
  // Both bounds are passed so that a test of one can raise the other out of its way.
  SiteConfig site;
  site.max_fields = max_fields;
  site.max_form_data = max_form_data;
  return h.Run([&site](Call& c) { VoqParse(c, site); }, args);
}

// `count` fields of distinct names, A with a hexadecimal tail: a shape whose
// cost in one interpreter's variable pool grows with the square of the count.
std::string DistinctFields(size_t count) {
  std::string form;
  char name[32];
  for (size_t i = 0; i < count; ++i) {
    // The number is padded to four hexadecimal digits and grows to five from 65536 on, so names
    // stay distinct: the first is A0000 and number 99999 is A1869F.
    std::snprintf(name, sizeof name, "%sA%04zX=1", i == 0 ? "" : "&", i);
    form += name;
  }
  return form;
}

// A count equal to the bound passes and one more is refused, for a query string and for a body
// alike; a bound of 0 refuses even a single element. The bound on bytes is set to 1 GB so that
// only the count can decide.
TEST(VoqParse, AFormOfMoreElementsThanTheBoundIsRefusedBeforeAnythingIsSet) {
  struct {
    size_t elements;
    unsigned max_fields;
    bool refused;
  } cases[] = {{2000, 2000, false}, {2001, 2000, true}, {3, 3, false}, {4, 3, true},
               {1, 0, true},        {100000, 100000, false}, {100001, 100000, true}};
  for (const auto& c : cases) {
    std::string form = DistinctFields(c.elements);
    for (bool get : {true, false}) {
      Post post(std::to_string(form.size()), form);
      Get query(form);
      Harness& h = get ? static_cast<Harness&>(query) : post;
      EXPECT_EQ(ParseCounted(h, c.max_fields, 1u << 30, {"-K -F -I"}), c.refused ? "8" : "0") << c.elements;
      EXPECT_EQ(h.in.pos, get ? 0 : form.size()) << c.elements << ": the body is read either way";
      if (c.refused) {
        EXPECT_EQ(h.Msgi(), "VOQPAR055E");
        EXPECT_EQ(h.Mtxt(), "The form data has more than " + std::to_string(c.max_fields) + " elements.");
        // The 0 is the marker, not a count: neither the list nor the fields were begun.
        EXPECT_EQ(h.pool.WithPrefix("VOQ."), (std::map<std::string, std::string>{{"VOQ.0", "0"}}));
        EXPECT_EQ(h.env.vars.count("QUERY_CONTENTS"), 0u) << "nothing published";
      } else {
        EXPECT_EQ(h.pool.Get("VOQ.0"), std::to_string(c.elements));
        EXPECT_EQ(h.pool.Get("VOQ.A0000"), "1");
      }
    }
  }
  // The query string beside a raw body counts as well.
  Post raw("2", "{}");
  // Three elements against a bound of 2 refuse the call, although the body beside them is raw and
  // not split into elements.
  raw.env.vars["QUERY_STRING"] = "a&b&c";
  EXPECT_EQ(ParseCounted(raw, 2, 4096, {"-R -F"}), "8");
  EXPECT_EQ(raw.Msgi(), "VOQPAR055E");
}

TEST(VoqParse, OneHundredThousandDistinctFieldsAreSetInStepWithTheirNumber) {
  // Joined pairwise, this took the square of the count: minutes.
  std::string form = DistinctFields(100000);
  // The form is under the 1000000 bytes allowed and exactly at the 100000 elements allowed, so
  // neither bound refuses it.
  Post h(std::to_string(form.size()), form);
  EXPECT_EQ(ParseCounted(h, 100000, 1000000, {"-F"}), "0");
  EXPECT_EQ(SentNames(h, 1).size(), 100000u) << "one batch of every field";
  EXPECT_EQ(h.pool.Get("VOQ.A1869F"), "1");
}

// The old merge, as plainly as it reads: each name in the order it first
// occurs, its values joined by line feeds in request order.
std::vector<std::pair<std::string, std::string>> PairwiseMerge(const std::vector<std::pair<std::string, std::string>>& form) {
  // `taken` marks values already joined to an earlier field. For A=1, B=2, A=3 the first pass
  // builds 1 and 3 under A and marks the third entry, the second pass gives B, and the third is
  // skipped. Names must come in upper case, since they are compared exactly.
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<bool> taken(form.size());
  for (size_t i = 0; i < form.size(); ++i) {
    if (taken[i]) continue;
    std::string value = form[i].second;
    for (size_t j = i + 1; j < form.size(); ++j) {
      if (taken[j] || form[j].first != form[i].first) continue;
      value += "\n" + form[j].second;
      taken[j] = true;
    }
    fields.emplace_back("VOQ." + form[i].first, value);
  }
  return fields;
}

TEST(VoqParse, ManyRepeatedNamesMergeAsThePairwiseJoinDid) {
  // The fixed seed makes each run test the same forms. There are at most 8 times 12, or 96,
  // different names, so the larger forms are bound to repeat them, and since each value is its own
  // index a value joined out of order shows up.
  std::mt19937 random(20);
  for (size_t elements : {40, 129, 3000}) {
    std::vector<std::pair<std::string, std::string>> form;
    std::string query;
    for (size_t i = 0; i < elements; ++i) {
      // Few names, some of one length differing only in their first
      // character, so that every name is met many times.
      std::string name = std::string(1, "ABCDEFGH"[random() % 8]) + "Q" + std::to_string(random() % 12);
      std::string value = std::to_string(i);
      form.emplace_back(name, value);
      query += (i == 0 ? "" : "&") + name + "=" + value;
    }
    Get h(query);
    EXPECT_EQ(ParseCounted(h, 4000, 1u << 20, {"-F"}), "0");
    std::vector<std::pair<std::string, std::string>> sent;
    // A name that was sent but is missing from the pool reads as <unset>, which no expected value
    // equals, so it fails the comparison instead of passing for an empty field.
    for (const std::string& name : SentNames(h, 1)) sent.emplace_back(name, h.pool.Get(name).value_or("<unset>"));
    EXPECT_EQ(sent, PairwiseMerge(form)) << elements;
  }
}

TEST(VoqParse, ARawBodyIsKeptWholeAndTheFormComesFromTheQueryString) {
  // The text contains line feeds, an ampersand and %41, each of which would end, split or change
  // form data; a raw body must come through with all of them intact. The word after it lies beyond
  // the announced length and stays unread.
  std::string json = "{\"name\": \"Jane\",\n \"tags\": [\"a&b\", \"%41\"]}\n";
  Post h(std::to_string(json.size()), json + "after");
  h.env.vars["CONTENT_TYPE"] = "application/json";
  h.env.vars["QUERY_STRING"] = "id=7";
  EXPECT_EQ(h.Run(Parse, {"-R -F -I"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ_BODY"), json);
  EXPECT_EQ(h.pool.Get("VOQ.ID"), "7");
  EXPECT_EQ(h.in.pos, json.size());
  EXPECT_EQ(h.env.vars.count("QUERY_CONTENTS"), 0u) << "-I has nothing to publish";
  // Without a query string -R does not fail as a GET would: the form is taken as empty, which
  // counts as one element.
  Post no_query("3", "abc");
  EXPECT_EQ(no_query.Run(Parse, {"-R -K"}), "0");
  EXPECT_EQ(no_query.pool.Get("VOQ_BODY"), "abc");
  EXPECT_EQ(no_query.pool.Get("VOQ.0"), "1");
  // A body of nothing but line feeds shows that the first one does not end the data under -R.
  Post big("600000", std::string(600000, '\n'));
  EXPECT_EQ(ParseWithin(big, 600000, {"-R"}), "0");
  EXPECT_TRUE(big.pool.Get("VOQ_BODY") == std::string(600000, '\n'));
  Post over("4097", std::string(4097, 'x'));
  EXPECT_EQ(over.Run(Parse, {"-R"}), "8");
  EXPECT_FALSE(over.pool.Has("VOQ_BODY"));
  EXPECT_EQ(over.in.pos, 4097u);
  // A GET under -R still sets VOQ_BODY, to an empty string, and the form comes from the query
  // string as usual.
  Get get("a=1");
  EXPECT_EQ(get.Run(Parse, {"-R -F"}), "0");
  EXPECT_EQ(get.pool.Get("VOQ_BODY"), "");
  EXPECT_EQ(get.pool.Get("VOQ.A"), "1");
}

// ---------------------------------------------------------------------------
// Hostile input and exhausted memory

TEST(VoqParse, NoRequestSetsAVariableOutsideTheStem) {
  // The seed is fixed so that a failing round can be repeated. Separators, escapes and periods
  // stand more than once in the alphabet and so turn up more often, and one round in fifty is 4096
  // characters long, the most the default bound admits.
  std::mt19937 random(7);
  const std::string alphabet = "&&&==%%++.. aZ09\t\n\xff\x01!";
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    size_t length = round % 50 == 0 ? 4096 : random() % 64;
    for (size_t i = 0; i < length; ++i) body += alphabet[random() % alphabet.size()];
    Post h(std::to_string(length), body);
    ASSERT_EQ(h.Run(Parse, {"", "form"}), "0");
    // The marker goes to VOQ.0 whatever the stem, so the check starts after the first two sends.
    // Each name must begin with FORM. and have something behind it, which rules out both foreign
    // variables and the bare stem.
    for (const std::string& name : SentNames(h, 2)) {
      ASSERT_EQ(name.compare(0, 5, "FORM."), 0) << name;
      ASSERT_GT(name.size(), 5u) << ::testing::PrintToString(body);
    }
  }
}

// The sweep repeats the request with the failure at different allocations, once as a single
// failure and once with all later ones failing too. A run that the failure did not hit must
// succeed in full. The two flags prove that the sweep reached both the decoding and the merge.
TEST(VoqParse, ExhaustedMemoryIsReportedAndLeavesNothingAllocated) {
  for (Failing failing : {Failing::kOnce, Failing::kFromThenOn}) {
    bool decode_failed = false, merge_failed = false;
    SweepAllocations<Get>(
        [](Get& h) { h.Run(Parse); },
        [&](Get& h, const FaultRun& run) {
          std::string_view result = h.result.text();
          if (!run.hit()) {
            EXPECT_EQ(result, "0");
            EXPECT_EQ(h.pool.Get("VOQ.A"), "1\n3");
            return;
          }
          if (result == "12") {
            decode_failed = true;
            // The message text is checked only when a single allocation fails. If the later ones
            // fail as well, the text is not relied on.
            if (!run.from_then_on()) {
              EXPECT_EQ(h.Mtxt(), "Short on memory.");
            }
            EXPECT_FALSE(h.pool.Has("VOQ.1"));
          } else {
            EXPECT_EQ(result, "0");
          }
          // A failed merge is recognised by status 40 and not by the result text, and it must
          // leave no field set.
          if (h.result.status() == 40) {
            merge_failed = true;
            EXPECT_FALSE(h.pool.Has("VOQ.A"));
          } else {
            EXPECT_EQ(h.result.status(), 0u);
          }
        },
        failing, std::string("a=1&b=2&a=3"));
    EXPECT_TRUE(decode_failed);
    EXPECT_TRUE(merge_failed);
  }
}

TEST(VoqParse, WithoutAMergeBufferTheCallFailsAfterTheList) {
  Get counting("a=1&b=2");
  // The failure is set far beyond what the call needs, so nothing fails and the counter tells how
  // many allocations the list alone takes. It has to be read before Disarm.
  allocation_faults().Arm(1000000);
  counting.Run(Parse, {"-K"});
  long list_allocations = allocation_faults().count;
  allocation_faults().Disarm();

  Get h("a=1&b=2");
  long before = allocation_faults().outstanding;
  // The same query with both layouts first repeats the list's allocations, so failing the next one
  // hits the first that the fields need. A different query here could shift the count and fail
  // another step.
  allocation_faults().Arm(list_allocations + 1);
  h.Run(Parse);
  allocation_faults().Disarm();
  EXPECT_EQ(h.result.status(), 40u);
  // The list was complete before the failure and is kept, while no field is set.
  EXPECT_EQ(h.pool.Get("VOQ.0"), "2");
  EXPECT_EQ(h.pool.Get("VOQ.2"), "B=2");
  EXPECT_FALSE(h.pool.Has("VOQ.A"));
  EXPECT_EQ(allocation_faults().outstanding, before);
}

}  // namespace
}  // namespace voq::input
