/*
 * Collects variables in a VarBatch and checks what reaches a FakePool when the batch is sent.
 * Append and AppendNumbered keep their own copies with the name in upper case, and Send hands over
 * the whole batch at once and empties it. The tests also watch memory through allocation_faults(),
 * which is shared between them, so a test that arms it has to disarm it again.
 */
#include "frame/var_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory.h"
#include "tests/fakes/fake_host.h"

namespace voq {
namespace {

using testing::FakePool;

TEST(VarBatch, UpperCasesOnlyLettersOfTheName) {
  VarBatch batch;
  ASSERT_TRUE(batch.Append("voq_out.1", "abc"));
  ASSERT_TRUE(batch.Append("stem.0", "x"));
  ASSERT_TRUE(batch.Append("a-b", ""));
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch.requests()[0].name, "VOQ_OUT.1");
  EXPECT_EQ(batch.requests()[0].value, "abc");
  EXPECT_EQ(batch.requests()[1].name, "STEM.0");
  EXPECT_EQ(batch.requests()[2].name, "A-B");
  EXPECT_EQ(batch.requests()[2].value.size(), 0u);
}

// A refusal takes back what was appended after the mark, however many
// chunks it filled; what came before is sent, and appending goes on.
TEST(VarBatch, RollBackLeavesOutWhatCameAfterTheMark) {
  FakePool pool;
  long before = allocation_faults().outstanding;
  {
    // The batch lives in an inner block so that its destructor has run before the outstanding
    // allocations are counted again.
    VarBatch batch;
    ASSERT_TRUE(batch.Append("kept", "1"));
    size_t mark = batch.Mark();
    // About 50000 bytes of values, so that the rollback has to reach back over more than one
    // chunk.
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(batch.Append("gone." + std::to_string(i), std::string(100, 'x')));
    batch.RollBack(mark);
    EXPECT_EQ(batch.size(), 1u);
    batch.RollBack(5);  // a mark past the end changes nothing
    EXPECT_EQ(batch.size(), 1u);
    ASSERT_TRUE(batch.Append("after", "2"));
    batch.Send(pool);
  }
  EXPECT_EQ(pool.Get("KEPT"), "1");
  EXPECT_EQ(pool.Get("AFTER"), "2");
  EXPECT_FALSE(pool.Has("GONE.0"));
  EXPECT_EQ(allocation_faults().outstanding, before) << "the texts taken back are released with the batch";
}

// The names are deliberately not in alphabetical order, so a batch that sorted them would fail.
// AppendNumbered joins the prefix and the number, here "VOQ_OUT." and 12 to "VOQ_OUT.12".
TEST(VarBatch, OneSendSetsEveryVariableInAppendOrder) {
  FakePool pool;
  VarBatch batch;
  batch.Append("c", "3");
  batch.Append("a", "1");
  batch.AppendNumbered("VOQ_OUT.", 12, "twelve");
  batch.Send(pool);
  EXPECT_EQ(batch.size(), 0u);
  ASSERT_EQ(pool.sends.size(), 1u);
  EXPECT_EQ(pool.sent_names, (std::vector<std::string>{"C", "A", "VOQ_OUT.12"}));
  EXPECT_EQ(pool.Get("VOQ_OUT.12"), "twelve");
}

// The value is 3 bytes long and must arrive as 3; treating it as a C string would leave only "a".
TEST(VarBatch, ValuesKeepEveryByte) {
  FakePool pool;
  VarBatch batch;
  batch.Append("v", std::string_view("a\0b", 3));
  batch.Send(pool);
  EXPECT_EQ(pool.Get("V"), std::string("a\0b", 3));
}

// Every hundredth value is the large one, 20 of them or 2000000 bytes. The short values are
// temporaries that are gone before the send, so the batch must hold copies, and those must stay
// valid as it grows.
TEST(VarBatch, ManyLargeRequestsStayIntactWhileTheBatchGrows) {
  FakePool pool;
  VarBatch batch;
  std::string big(100000, 'x');
  for (int i = 1; i <= 2000; ++i) ASSERT_TRUE(batch.AppendNumbered("S.", i, i % 100 == 0 ? big : std::to_string(i)));
  batch.Send(pool);
  EXPECT_EQ(pool.Get("S.1999"), "1999");
  EXPECT_EQ(pool.Get("S.2000"), big);
  EXPECT_EQ(pool.sends.size(), 1u);
}

TEST(VarBatch, FreeingAnEmptyBatchDoesNothingAndFreeReleasesAll) {
  long before = allocation_faults().outstanding;
  VarBatch batch;
  batch.Free();
  EXPECT_EQ(batch.size(), 0u);
  batch.Append("a", "1");
  batch.Append("b", std::string(1000, 'b'));
  EXPECT_GT(allocation_faults().outstanding, before);
  batch.Free();
  EXPECT_EQ(allocation_faults().outstanding, before);
}

TEST(VarBatch, AppendThatRunsOutOfMemoryLeavesTheBatchUnchanged) {
  VarBatch batch;
  ASSERT_TRUE(batch.Append("a", "1"));
  // Makes the next allocation fail. The refused append must not leave a half-made request behind,
  // and the batch must take further ones once memory is back.
  allocation_faults().Arm(1);
  EXPECT_FALSE(batch.Append("b", std::string(5000, 'b')));  // needs a new chunk
  allocation_faults().Disarm();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch.requests()[0].name, "A");
  EXPECT_TRUE(batch.Append("c", "3"));
  EXPECT_EQ(batch.size(), 2u);
}

// A message's three variables cost no heap at all; a thousand variables
// cost a handful of allocations, not two each.
TEST(VarBatch, SmallBatchesNeedNoHeapAndLargeOnesFew) {
  FakePool pool;
  // Armed with a number far out of reach, so nothing fails and only the counting is used.
  allocation_faults().Arm(1000000);
  {
    VarBatch batch;
    batch.Append("VOQ_MSGI", "VOQVOQ000I");
    batch.Append("VOQ_RETC", "0");
    batch.Append("VOQ_MTXT", "OK!");
    batch.Send(pool);
  }
  EXPECT_EQ(allocation_faults().count, 0);
  {
    VarBatch batch;
    for (int i = 1; i <= 1000; ++i) batch.AppendNumbered("VOQ.", i, "value " + std::to_string(i));
    EXPECT_EQ(batch.size(), 1000u);
    batch.Send(pool);
  }
  // The count runs on from the first block, which added nothing, so fewer than 20 allocations
  // serve all 1000 variables.
  EXPECT_LT(allocation_faults().count, 20);
  allocation_faults().Disarm();
  EXPECT_EQ(pool.Get("VOQ.1"), "value 1");
  EXPECT_EQ(pool.Get("VOQ.1000"), "value 1000");
}

// Whatever a batch holds, in its own bytes or on the heap, it sends in
// append order, and it can be filled again after a send.
TEST(VarBatch, RefillsAfterASendAndKeepsTheOrder) {
  FakePool pool;
  VarBatch batch;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
      // Lengths run from 0 to 39 * 7 = 273 bytes, 5460 in a round, which mixes an empty value,
      // short ones and longer ones. The last is 273 times "n", as 39 % 26 is 13.
      std::string value(i * 7, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(batch.AppendNumbered("R.", i, value));
      names.push_back("R." + std::to_string(i));
    }
    // The pool adds names with each send, so the first round's must go before the second is
    // compared.
    pool.sent_names.clear();
    batch.Send(pool);
    EXPECT_EQ(pool.sent_names, names);
    EXPECT_EQ(pool.Get("R.39"), std::string(39 * 7, 'a' + 39 % 26));
  }
}

}  // namespace
}  // namespace voq
