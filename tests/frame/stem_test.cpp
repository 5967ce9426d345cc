/*
 * Checks the handling of stems from the caller's argument to the variables sent. CheckStemName
 * completes or refuses a name, TakeStemArgument applies it to one argument of a call and drops the
 * old stem, and StemElements gathers numbered values and sends them with their count. The tests
 * read the FakePool's record of requests, because how many are sent, and in what order, matters as
 * much as the final values.
 */
#include "frame/stem.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_host.h"

namespace voq {
namespace {

using testing::FakePool;
using testing::Harness;

struct StemCase {
  std::string arg;
  size_t longest;
  const char* stem;  // the completed name, or null when refused
  const char* text;  // the message text when refused
};

void PrintTo(const StemCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.arg) << " within " << c.longest; }

class CheckStemNameTest : public ::testing::TestWithParam<StemCase> {};

TEST_P(CheckStemNameTest, CompletesOrRefuses) {
  const StemCase& c = GetParam();
  FakePool pool;
  StemName stem;
  bool accepted = CheckStemName(pool, c.arg, c.longest, "VOQ_OUT.", &stem);
  if (c.stem != nullptr) {
    EXPECT_TRUE(accepted);
    EXPECT_EQ(stem.view(), c.stem);
    EXPECT_TRUE(pool.sends.empty()) << "an accepted name sets no message";
  } else {
    EXPECT_FALSE(accepted);
    EXPECT_EQ(pool.Get("VOQ_MTXT"), c.text);
    EXPECT_EQ(pool.Get("VOQ_RETC"), "8");
  }
}

// A leading "=" picks the default stem and the rest is ignored, even when it is far over the
// limit. Other names are put in upper case and get a period unless they end in one. The limit
// applies before that period is added: 16 characters pass a limit of 16 and give a stem of 17. A
// zero byte ends the name, so the ".x" after it is not seen. A name that is too long is quoted as
// written, an invalid one in upper case.
INSTANTIATE_TEST_SUITE_P(
    Rule, CheckStemNameTest,
    ::testing::Values(
        StemCase{"=", 16, "VOQ_OUT.", nullptr},
        StemCase{"=xyz" + std::string(100, 'z'), 16, "VOQ_OUT.", nullptr},
        StemCase{"abc", 15, "ABC.", nullptr},
        StemCase{"Abc.", 15, "ABC.", nullptr},
        StemCase{".", 15, ".", nullptr},
        StemCase{"abc ", 15, "ABC .", nullptr},
        StemCase{"a_!-", 15, "A_!-.", nullptr},
        StemCase{"a.b", 15, nullptr, "Invalid stem \"A.B\" specified"},
        StemCase{"ab c", 15, nullptr, "Invalid stem \"AB C\" specified"},
        StemCase{"9abc", 15, nullptr, "Invalid stem \"9ABC\" specified"},
        StemCase{"abc..", 15, nullptr, "Invalid stem \"ABC..\" specified"},
        StemCase{"", 15, nullptr, "Invalid stem \"\" specified"},
        StemCase{std::string("\0ab", 3), 15, nullptr, "Invalid stem \"\" specified"},
        StemCase{std::string("ab\0.x", 5), 15, "AB.", nullptr},
        StemCase{"averyveryverylon", 16, "AVERYVERYVERYLON.", nullptr},
        StemCase{"averyveryverylon", 15, nullptr, "Stem averyveryverylon too long."},
        StemCase{"averyveryverylong", 16, nullptr, "Stem averyveryverylong too long."}));

TEST(DropStem, OneDropRequestRemovesEveryElement) {
  FakePool pool;
  pool.Set("VOQ_OUT.1", "a");
  pool.Set("VOQ_OUT.0", "1");
  pool.Set("OTHER", "x");
  DropStem(pool, "VOQ_OUT.");
  ASSERT_EQ(pool.sends.size(), 1u);
  // A single stem request is expected, not a drop for each element.
  EXPECT_EQ(pool.sends[0][0].code, VarCode::kDropStem);
  EXPECT_TRUE(pool.WithPrefix("VOQ_OUT.").empty());
  EXPECT_TRUE(pool.Has("OTHER"));
}

constexpr StemRule kRule = {15, "VOQ_OUT."};

TEST(TakeStemArgument, AnAcceptedStemIsDroppedBeforeAnythingIsSet) {
  Harness h;
  h.pool.Set("ABC.1", "old");
  StemName stem;
  // Starts as the opposite of the expected answer, so the test fails if the function is never
  // reached.
  bool taken = false;
  // Arguments are counted from 0, so index 1 picks "abc".
  h.Run([&](Call& call) { taken = TakeStemArgument(call, 1, kRule, &stem); }, {"x", "abc"});
  EXPECT_TRUE(taken);
  EXPECT_EQ(stem.view(), "ABC.");
  ASSERT_EQ(h.pool.sends.size(), 1u);
  EXPECT_EQ(h.pool.sends[0][0].code, VarCode::kDropStem);
  EXPECT_EQ(h.pool.sent_names, (std::vector<std::string>{"ABC."}));
  EXPECT_FALSE(h.pool.Has("ABC.1"));
  EXPECT_EQ(h.result.text(), "") << "the caller's result is left to the caller";
}

TEST(TakeStemArgument, ARefusalIsReportedWholeAndDropsNothing) {
  // One name is refused for the period inside it, the other for having 17 characters where the
  // rule allows 15.
  for (const char* arg : {"a.b", "averyveryverylong"}) {
    Harness h;
    StemName stem;
    bool taken = true;
    std::string result = h.Run([&](Call& call) { taken = TakeStemArgument(call, 0, kRule, &stem); }, {arg});
    EXPECT_FALSE(taken) << arg;
    EXPECT_EQ(result, "8") << arg;
    EXPECT_EQ(h.Retc(), "8") << arg;
    ASSERT_EQ(h.pool.sends.size(), 1u) << "the message alone, no drop: " << arg;
    // A set request can only be the message here, so the caller's old elements are still in place
    // after a refusal.
    EXPECT_EQ(h.pool.sends[0][0].code, VarCode::kSet) << arg;
  }
}

TEST(StemElements, NumbersTheElementsAndSendsThemWithTheCountInOneCall) {
  FakePool pool;
  StemElements elements("S.");
  elements.Add("one");
  // Uses up number 2 without sending a value, so the next element becomes S.3.
  elements.LeaveOut();
  elements.Add("three");
  elements.Send(pool);
  ASSERT_EQ(pool.sends.size(), 1u);
  // The count goes last in the request, after the elements it covers.
  EXPECT_EQ(pool.sent_names, (std::vector<std::string>{"S.1", "S.3", "S.0"}));
  EXPECT_EQ(pool.Get("S.3"), "three");
  EXPECT_EQ(pool.Get("S.0"), "3") << "a left-out element still counts";
}

TEST(StemElements, NoElementsStillSetsTheCount) {
  FakePool pool;
  StemElements elements("S.");
  // With nothing added, the request still carries S.0, so a reader of the stem finds a count of 0
  // and not an unset variable.
  elements.Send(pool);
  ASSERT_EQ(pool.sends.size(), 1u);
  EXPECT_EQ(pool.Get("S.0"), "0");
}

}  // namespace
}  // namespace voq
