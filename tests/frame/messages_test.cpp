/*
 * Tests how SetMessage turns a message number and its inserts into the variables VOQ_MSGI,
 * VOQ_RETC and VOQ_MTXT. A table covers known and unknown numbers with inserts that are present,
 * missing, empty or superfluous. Further tests cover how an insert is read, and what is still set
 * when memory runs out.
 */
#include "frame/messages.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_host.h"
#include "tests/fakes/fault_sweep.h"

namespace voq {
namespace {

using testing::FakePool;
using testing::Failing;
using testing::FaultRun;
using testing::SweepAllocations;

// retc is the text of the variable and returned is what the function gives back. They differ for a
// number without a message: the variables report system error 28 with code 12, but the function
// returns 0.
struct MessageCase {
  int index;
  std::vector<const char*> inserts;  // null: a missing text
  const char* id;
  const char* retc;
  const char* text;
  int returned;
};

// GoogleTest finds this by its name and parameter types and uses it to describe a failing case.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << "message " << c.index << " with " << c.inserts.size() << " inserts"; }

class SetMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SetMessageTest, SetsAllThreeVariablesInOneCall) {
  const MessageCase& c = GetParam();
  FakePool pool;
  std::vector<std::string_view> views;
  // All views are in place before the next loop takes their addresses, since a vector that grows
  // moves its elements. A missing insert gets an empty view here to keep the positions in step,
  // and a null pointer below.
  for (const char* s : c.inserts) views.push_back(s ? s : "");
  std::vector<const std::string_view*> inserts;
  for (size_t i = 0; i < c.inserts.size(); ++i) inserts.push_back(c.inserts[i] ? &views[i] : nullptr);

  EXPECT_EQ(SetMessage(pool, c.index, static_cast<int>(inserts.size()), inserts.data()), c.returned);
  // One request carries all three variables, in this order.
  ASSERT_EQ(pool.sends.size(), 1u);
  EXPECT_EQ(pool.sent_names, (std::vector<std::string>{"VOQ_MSGI", "VOQ_RETC", "VOQ_MTXT"}));
  EXPECT_EQ(pool.Get("VOQ_MSGI"), c.id);
  EXPECT_EQ(pool.Get("VOQ_RETC"), c.retc);
  EXPECT_EQ(pool.Get("VOQ_MTXT"), c.text);
}

// A marker whose insert is missing stays in the text: with only "X", message 17 keeps "&2". An
// empty insert does replace its marker, as in 41, and one that the text has no marker for is
// dropped, as in 38. Message 28 asked for by its own number keeps its "%d", while an unknown
// number such as 44 is written in that place.
INSTANTIATE_TEST_SUITE_P(
    Table, SetMessageTest,
    ::testing::Values(
        MessageCase{3, {"14"}, "VOQLDF003I", "0", "14 functions were loaded.", 0},
        MessageCase{43, {"my var"}, "VOQASS043E", "8", "my var is not a valid variable name.", 8},
        MessageCase{17, {"X"}, "VOQSWP017E", "8", "X requires &2 argument(s).", 8},
        MessageCase{17, {nullptr, "2"}, "VOQSWP017E", "8", "&1 requires 2 argument(s).", 8},
        MessageCase{5, {}, "VOQOUT005E", "8", "Unable to open &1.", 8},
        MessageCase{41, {""}, "VOQVOQ041E", "8", "Invalid stem \"\" specified", 8},
        MessageCase{28, {"x"}, "VOQINF028S", "12", "System error. Message %d does not exist", 12},
        MessageCase{44, {"x"}, "VOQINF028S", "12", "System error. Message 44 does not exist", 0},
        MessageCase{49, {"x"}, "VOQINF028S", "12", "System error. Message 49 does not exist", 0},
        MessageCase{50, {"no boundary"}, "VOQPAR050E", "8", "The multipart form data is malformed: no boundary.", 8},
        MessageCase{51, {"F"}, "VOQPAR051W", "4", "File field F was left out: VOQ_UPLOAD_DIR is not set.", 4},
        MessageCase{55, {"7"}, "VOQPAR055E", "8", "The form data has more than 7 elements.", 8},
        MessageCase{59, {}, "VOQESC059E", "8", "A value for the option string cannot hold '00'x.", 8},
        MessageCase{60, {"field A"}, "VOQPAR060E", "8", "The form data is not well-formed UTF-8: field A.", 8},
        MessageCase{99, {"x"}, "VOQINF028S", "12", "System error. Message 99 does not exist", 0},
        MessageCase{-1, {}, "VOQINF028S", "12", "System error. Message -1 does not exist", 0},
        MessageCase{7, {}, "VOQPAR007S", "12",
                    "Request method is GET but the QUERY_CONTENTS environment variable does not exist!", 12},
        MessageCase{0, {}, "VOQVOQ000I", "0", "OK!", 0},
        MessageCase{16, {}, "VOQSWP016I", "4", "Swap functions closed.", 4},
        MessageCase{5, {"&1 and &2"}, "VOQOUT005E", "8", "Unable to open &1 and &2.", 8},
        MessageCase{38, {"unused"}, "VOQCNT038W", "4", "I/O error while saving the Counters file", 4}));

TEST(SetMessage, InsertIsNeverScannedForMarkers) {
  FakePool pool;
  SetMessage(pool, kMsgUtilsBadOption, "-&");
  EXPECT_EQ(pool.Get("VOQ_MTXT"), "-& is not a valid VOQUTIL argument.");
}

TEST(SetMessage, InsertIsReadUpToItsZeroByte) {
  FakePool pool;
  // The view spans five bytes, but "cd" after the zero byte does not reach the text.
  SetMessage(pool, kMsgAssignBadName, std::string_view("ab\0cd", 5));
  EXPECT_EQ(pool.Get("VOQ_MTXT"), "ab is not a valid variable name.");
}

// The variable gets all 5000 bytes; the limit on length belongs to the call log.
TEST(SetMessage, LongInsertGoesWholeIntoTheText) {
  FakePool pool;
  std::string name(5000, 'n');
  SetMessage(pool, kMsgAssignBadName, name);
  EXPECT_EQ(pool.Get("VOQ_MTXT"), name + " is not a valid variable name.");
}

// The id and the code need no heap; the text is composed on it, and when
// memory runs out for it, only VOQ_MTXT is left out. The code stands.
TEST(SetMessage, RequestsThatCannotBeBuiltAreLeftOutAndTheCodeStands) {
  for (const std::string& insert : {std::string("X"), std::string(2000, 'x')}) {
    // Repeats the call on a new pool with the allocations failing from a given one onwards. The
    // return value is checked inside the run, the variables after it.
    SweepAllocations<FakePool>(
        [&](FakePool& pool) { EXPECT_EQ(SetMessage(pool, kMsgStemInvalid, insert), 8); },
        [&](FakePool& pool, const FaultRun& run) {
          EXPECT_EQ(pool.Get("VOQ_MSGI"), "VOQVOQ041E");
          EXPECT_EQ(pool.Get("VOQ_RETC"), "8");
          if (!run.hit()) {
            EXPECT_EQ(pool.Get("VOQ_MTXT"), "Invalid stem \"" + insert + "\" specified");
          } else if (run.nth() == 1) {
            EXPECT_FALSE(pool.Has("VOQ_MTXT"));
          }
        },
        Failing::kFromThenOn);
  }
}

}  // namespace
}  // namespace voq
