/*
 * Runs VoqAssign and VoqQMethod against a Harness with a fake variable pool, environment and
 * output. After a call the tests compare the returned text with the message variables it left,
 * since the two can disagree. No state passes between tests. Calls that share one Harness build on
 * each other, so a later call replaces the message of the earlier one.
 */
#include <gtest/gtest.h>

#include "frame/functions.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fault_sweep.h"

namespace voq {
namespace {

using testing::Failing;
using testing::FaultRun;
using testing::Harness;
using testing::SweepAllocations;

TEST(VoqAssign, SetsTheNamedVariable) {
  Harness h;
  EXPECT_EQ(h.Run(VoqAssign, {"X", "hello"}), "0");
  EXPECT_EQ(h.pool.Get("X"), "hello");
  EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
  EXPECT_EQ(h.Run(VoqAssign, {"X", ""}), "0");
  EXPECT_EQ(h.pool.Get("X"), "");
  // The three-byte value must come back whole, so its length has to travel with it; a scan for a
  // zero byte would leave only "a".
  EXPECT_EQ(h.Run(VoqAssign, {"X", std::string("a\0b", 3)}), "0");
  EXPECT_EQ(h.pool.Get("X"), std::string("a\0b", 3));
}

TEST(VoqAssign, NeedsExactlyTwoArguments) {
  // The three-argument row also names X, so the check on the pool shows that a surplus argument
  // stops the assignment instead of being ignored.
  for (std::vector<Harness::Arg> args : {std::vector<Harness::Arg>{"X"}, {"X", "a", "b"}, {}}) {
    Harness h;
    EXPECT_EQ(h.Run(VoqAssign, args), "8");
    EXPECT_EQ(h.Mtxt(), "VOQAssign requires two arguments.");
    EXPECT_FALSE(h.pool.Has("X"));
  }
}

TEST(VoqAssign, ReportsANameTheInterpreterRefuses) {
  Harness h;
  EXPECT_EQ(h.Run(VoqAssign, {"abc def", "v"}), "8");
  EXPECT_EQ(h.Mtxt(), "abc def is not a valid variable name.");
  std::string long_name(3000, 'a');
  EXPECT_EQ(h.Run(VoqAssign, {long_name, "v"}), "8");
  EXPECT_EQ(h.Mtxt(), long_name + " is not a valid variable name.");
  // An omitted name still counts as one of the two arguments. It is therefore refused as a bad
  // name, with nothing in front of the text, and not as a wrong count.
  EXPECT_EQ(h.Run(VoqAssign, {std::nullopt, "v"}), "8");
  EXPECT_EQ(h.Mtxt(), " is not a valid variable name.");
}

// A name that is no REXX variable name is refused before the interpreter
// sees it: one that starts with a digit or a period, or holds a character
// that no symbol holds. Stems and compound names are variable names.
TEST(VoqAssign, RefusesWhatIsNoVariableName) {
  for (const char* name : {"1abc", "9", ".abc", ".", "abc def", "A.B-C", ":X", "A.:X", "A.B+C", "A%", "A\xe9",
                           "A.\xff", "A\tB", "<&X>", "A=B", "A'B", "A\"B", "A,B", "A;B", "A(B)", "A*B"}) {
    Harness h;
    EXPECT_EQ(h.Run(VoqAssign, {name, "v"}), "8") << name;
    EXPECT_EQ(h.Msgi(), "VOQASS043E");
    EXPECT_EQ(h.Mtxt(), std::string(name) + " is not a valid variable name.");
    EXPECT_EQ(h.pool.sends.size(), 1u) << "the message alone: no set request for " << name;
  }
  Harness h;
  // The name is judged over all three bytes; a check that stopped at the zero byte would see the
  // valid name A.
  EXPECT_EQ(h.Run(VoqAssign, {std::string("A\0B", 3), "v"}), "8");
  for (const char* name : {"X", "abc", "A.B.C", "A.1", "S.", "A..B", "_X", "!X", "?X", "#X", "$X", "@X",
                           "X.#$@!?_", "ROW.7", "Z9", "A.1.b"}) {
    Harness run;
    run.Run(VoqAssign, {name, "v"});
    ASSERT_FALSE(run.pool.sent_names.empty());
    // The assignment is the first request sent, so its name stands at the front, before any names
    // the message adds.
    EXPECT_EQ(run.pool.sent_names.front(), name) << "passed on exactly as written, for the interpreter to judge";
  }
}

TEST(VoqAssign, InterpreterMemoryFailureGivesTheSystemErrorAndZero) {
  Harness h;
  // Message 44 is not in the table, so message 28 is set in its place. That substitution returns
  // 0, which is why the call answers "0" while VOQ_RETC holds 12.
  h.pool.force_set_ret = kVarMemory;
  EXPECT_EQ(h.Run(VoqAssign, {"X", "v"}), "0");
  EXPECT_EQ(h.Msgi(), "VOQINF028S");
  EXPECT_EQ(h.Retc(), "12");
  EXPECT_EQ(h.Mtxt(), "System error. Message 44 does not exist");
}

// The first two allocations are the two copies; the sweep goes on through
// the message that follows them.
TEST(VoqAssign, OutOfMemoryForEitherCopySetsMessage39AndFlushes) {
  SweepAllocations(
      [](Harness& h) { h.Run(VoqAssign, {"X", "v"}); },
      [](Harness& h, const FaultRun& run) {
        // Failing once leaves later allocations working, so the message text can still be composed
        // in runs 1 and 2. Later runs hit the message itself and are not checked here.
        if (run.nth() > 2) return;
        EXPECT_EQ(h.result.text(), "12");
        EXPECT_EQ(h.Mtxt(), "Unable to allocate memory");
        EXPECT_FALSE(h.pool.Has("X"));
        EXPECT_EQ(h.out.flushes, 1);
      },
      Failing::kOnce);
}

TEST(VoqQMethod, ReportsAndComparesTheMethod) {
  Harness h;
  h.env.vars["REQUEST_METHOD"] = "POST";
  EXPECT_EQ(h.Run(VoqQMethod), "POST");
  EXPECT_EQ(h.Run(VoqQMethod, {"POST"}), "1");
  EXPECT_EQ(h.Run(VoqQMethod, {"post"}), "0");
  EXPECT_EQ(h.Run(VoqQMethod, {"GET"}), "0");
  // Only a single argument asks for a comparison; with two, the method itself comes back.
  EXPECT_EQ(h.Run(VoqQMethod, {"GET", "x"}), "POST");
  EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
  EXPECT_EQ(h.Run(VoqQMethod, {std::nullopt}), "0");
}

TEST(VoqQMethod, EmptyAndLongMethods) {
  Harness h;
  h.env.vars["REQUEST_METHOD"] = "";
  EXPECT_EQ(h.Run(VoqQMethod), "");
  EXPECT_EQ(h.Run(VoqQMethod, {""}), "1");
  h.env.vars["REQUEST_METHOD"] = std::string(300, 'M');
  // The 300-byte method is cut to 256 bytes, and the comparison below uses the cut value too.
  EXPECT_EQ(h.Run(VoqQMethod), std::string(256, 'M'));
  EXPECT_EQ(h.Run(VoqQMethod, {std::string(256, 'M')}), "1");
}

TEST(VoqQMethod, MissingMethodIsMessage20) {
  Harness h;
  EXPECT_EQ(h.Run(VoqQMethod), "8");
  EXPECT_EQ(h.Mtxt(), "REQUEST_METHOD Environment variable not available.");
}

}  // namespace
}  // namespace voq
