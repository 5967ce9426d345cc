/*
 * Runs VoqQEnv() in a fake host and checks its forms, which the number of arguments selects. With
 * none it writes a report of 29 lines to the output; with one it drops the named stem and sets a
 * variable per name; with two or more it fills the default stem without dropping it. The Harness
 * supplies the environment, the output and the variable pool, and records what was sent to the
 * pool, so the tests can check the grouping and order of calls as well as the results.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "input/functions.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fault_sweep.h"

namespace voq::input {
namespace {

using testing::FaultRun;
using testing::Harness;
using testing::SweepAllocations;

// The order matters: the tests compare report lines and sent variables with this list by index.
const std::vector<std::string> kNames = {
    "QUERY_STRING",   "CONTENT_TYPE",    "CONTENT_LENGTH", "PATH_INFO",     "PATH_TRANSLATED",
    "GATEWAY_INTERFACE", "REMOTE_ADDR",  "REMOTE_HOST",    "REMOTE_USER",   "AUTH_TYPE",
    "REMOTE_IDENT",   "REQUEST_METHOD",  "SCRIPT_NAME",    "SERVER_NAME",   "SERVER_PORT",
    "SERVER_PROTOCOL", "SERVER_SOFTWARE", "HTTP_ACCEPT",   "HTTP_USER_AGENT", "DOCUMENT_ROOT",
    "DOCUMENT_URI",   "DOCUMENT_NAME",   "DATE_LOCAL",     "DATE_GMT",      "LAST_MODIFIED",
    "PATH",           "POST",            "SERVER_ROOT",    "QUERY_STRING_UNESCAPED"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // getline() drops the line ends, so the lengths checked below do not count them.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VoqQEnvReport, ListsTheTwentyNineVariablesInOrderAsUndefined) {
  Harness h;
  EXPECT_EQ(h.Run(VoqQEnv), "0");
  EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
  std::vector<std::string> lines = Lines(h.out.text());
  ASSERT_EQ(lines.size(), 29u);
  for (size_t i = 0; i < 29; ++i) {
    EXPECT_EQ(lines[i].substr(0, kNames[i].size() + 1), kNames[i] + "=");
    EXPECT_EQ(lines[i].find("<undefined>"), 24u) << "column 25";
    EXPECT_EQ(lines[i].size(), 35u);
  }
  EXPECT_EQ(lines[28], "QUERY_STRING_UNESCAPED= <undefined>");
  EXPECT_EQ(h.out.flushes, 1);
  EXPECT_EQ(h.out.flushed, h.out.text().size());
  EXPECT_EQ(h.pool.vars.size(), 3u) << "the message variables alone";
}

// An empty variable keeps the padding and has nothing behind it; only an unset one reads
// "<undefined>".
TEST(VoqQEnvReport, TellsAnEmptyVariableFromAnUnsetOne) {
  Harness h;
  h.env.vars["QUERY_STRING"] = "a=1";
  h.env.vars["CONTENT_TYPE"] = "";
  h.Run(VoqQEnv);
  std::vector<std::string> lines = Lines(h.out.text());
  EXPECT_EQ(lines[0], "QUERY_STRING=" + std::string(11, ' ') + "a=1");
  EXPECT_EQ(lines[1], "CONTENT_TYPE=" + std::string(11, ' '));
  EXPECT_EQ(lines[2], "CONTENT_LENGTH=" + std::string(9, ' ') + "<undefined>");
}

// Counts the writes, to see that a line leaves with one.
class CountingOutput final : public Output {
 public:
  void Write(std::string_view piece) override {
    text.append(piece);
    ++writes;
  }
  void Flush() override {}
  std::string text;
  int writes = 0;
};

TEST(VoqQEnvReport, WritesEachLineWithOneCallAndALongerOneWhole) {
  // The value follows 24 characters and is followed by a line end, so 16375 makes a line of 16400
  // bytes, the longest seen here to leave in one write. One byte more takes three.
  for (size_t length : {size_t{16375}, size_t{16376}, size_t{100000}}) {
    Harness h;
    std::string value(length, 'v');
    h.env.vars["PATH"] = value;
    CountingOutput out;
    // Takes the harness's parts but swaps in the counting output, so VoqQEnv() is called directly
    // instead of through h.Run().
    Host host{h.pool, h.env, out, h.in, h.registrar, h.host.now};
    Result result;
    Call call{Args(), result, host};
    VoqQEnv(call);
    EXPECT_EQ(result.text(), "0");
    std::vector<std::string> lines = Lines(out.text);
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[25], "PATH=" + std::string(19, ' ') + value);
    EXPECT_EQ(out.writes, length == 16375 ? 29 : 28 + 3) << length;
  }
}

TEST(VoqQEnvVariables, SetsOneVariablePerNameWithOneCallAfterTheDrop) {
  Harness h;
  h.env.vars["QUERY_STRING"] = "a=1";
  h.env.vars["CONTENT_TYPE"] = "";
  // A leftover from earlier use, there to show that the stem is cleared before it is filled.
  h.pool.Set("ENV.OLD", "x");
  EXPECT_EQ(h.Run(VoqQEnv, {"env"}), "0");
  EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
  EXPECT_TRUE(h.out.text().empty());
  EXPECT_FALSE(h.pool.Has("ENV.OLD"));
  EXPECT_EQ(h.pool.Get("ENV.QUERY_STRING"), "a=1");
  EXPECT_EQ(h.pool.Get("ENV.CONTENT_TYPE"), "");
  EXPECT_EQ(h.pool.Get("ENV.QUERY_STRING_UNESCAPED"), "") << "never <undefined>";
  ASSERT_EQ(h.pool.sends.size(), 3u) << "drop, the variables, the message";
  EXPECT_EQ(h.pool.sends[0][0].code, VarCode::kDropStem);
  ASSERT_EQ(h.pool.sends[1].size(), 29u);
  // sent_names runs on across the calls: entry 0 belongs to the drop, and the next 29 to the
  // variables.
  std::vector<std::string> names(h.pool.sent_names.begin() + 1, h.pool.sent_names.begin() + 30);
  for (size_t i = 0; i < 29; ++i) EXPECT_EQ(names[i], "ENV." + kNames[i]);
}

// All four spellings lead to the stem VOQ. The first parse leaves VOQ.0 behind as its marker, and
// a second parse succeeds only because the drop took the marker away.
TEST(VoqQEnvVariables, TheDefaultStemIsDroppedWithTheParseMarker) {
  for (std::string stem : {"=", "=x", "VOQ.", "voq"}) {
    Harness h;
    h.env.vars["REQUEST_METHOD"] = "GET";
    h.env.vars["QUERY_STRING"] = "a=1";
    // The lambda supplies the configuration, since Run() passes nothing but the call.
    ASSERT_EQ(h.Run([](Call& c) { VoqParse(c, SiteConfig()); }), "0");
    EXPECT_EQ(h.Run(VoqQEnv, {stem}), "0");
    EXPECT_FALSE(h.pool.Has("VOQ.0")) << stem;
    EXPECT_FALSE(h.pool.Has("VOQ.A")) << stem;
    EXPECT_EQ(h.pool.Get("VOQ.REQUEST_METHOD"), "GET");
    EXPECT_EQ(h.Run([](Call& c) { VoqParse(c, SiteConfig()); }), "0") << "no longer refused by the marker";
  }
}

// The checks come before the drop, so A.OLD survives and the message is the only thing sent. An
// omitted argument is treated like an empty one. The invalid stem is quoted in upper case, the one
// that is too long as it was given.
TEST(VoqQEnvVariables, ARefusedStemSetsAndDropsNothing) {
  struct {
    Harness::Arg stem;
    const char* text;
  } cases[] = {{"a.b", "Invalid stem \"A.B\" specified"},
               {"9env", "Invalid stem \"9ENV\" specified"},
               {"", "Invalid stem \"\" specified"},
               {std::nullopt, "Invalid stem \"\" specified"},
               {"averyveryverylon", "Stem averyveryverylon too long."}};
  for (const auto& c : cases) {
    Harness h;
    h.pool.Set("A.OLD", "x");
    EXPECT_EQ(h.Run(VoqQEnv, {c.stem}), "8");
    EXPECT_EQ(h.Mtxt(), c.text);
    EXPECT_EQ(h.pool.Get("A.OLD"), "x");
    EXPECT_EQ(h.pool.sends.size(), 1u) << "the message alone";
  }
}

// With a second argument, even an omitted one, the first is not looked at: "a.b", refused when
// alone, passes here. VOQ.0 keeps its value because nothing is dropped.
TEST(VoqQEnvVariables, TwoOrMoreArgumentsFillTheDefaultStemUndropped) {
  Harness h;
  h.pool.Set("VOQ.0", "0");
  h.env.vars["PATH"] = "/bin";
  EXPECT_EQ(h.Run(VoqQEnv, {"env", "x"}), "0");
  EXPECT_EQ(h.Run(VoqQEnv, {"a.b", std::nullopt, "z"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ.PATH"), "/bin");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "0");
  EXPECT_TRUE(h.pool.WithPrefix("ENV.").empty());
  EXPECT_TRUE(h.out.text().empty());
}

// The result stays "0" even if a variable could not be set, so the value is checked only in the
// run that no failure hit.
TEST(VoqQEnv, ExhaustedMemoryLeavesVariablesOutButStillSucceeds) {
  SweepAllocations(
      [](Harness& h) {
        h.env.vars["PATH"] = "/bin";
        EXPECT_EQ(h.Run(VoqQEnv, {"env"}), "0");
      },
      [](Harness& h, const FaultRun& run) {
        if (!run.hit()) {
          EXPECT_EQ(h.pool.Get("ENV.PATH"), "/bin");
        }
      });
}

TEST(VoqQEnv, TheReportNeedsNoHeap) {
  Harness h;
  // The very first allocation is made to fail, and the report must still come out with all its
  // lines.
  allocation_faults().Arm(1);
  EXPECT_EQ(h.Run(VoqQEnv), "0");
  long attempted = allocation_faults().count;
  allocation_faults().Disarm();
  EXPECT_EQ(Lines(h.out.text()).size(), 29u);
  EXPECT_GE(attempted, 1) << "only the message asks for memory";
}

}  // namespace
}  // namespace voq::input
