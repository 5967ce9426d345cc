#include <gtest/gtest.h>

#include <string>

#include "frame/voqserv.h"
#include "platform/memory.h"

namespace voq {
namespace {

// A short result is held in place; a longer one in a block of its own that
// the result releases when it is set again, reset or ends.
TEST(Result, HoldsALongResultInABlockOfItsOwnUntilItEnds) {
  long before = allocation_faults().outstanding;
  {
    Result r;
    char* in_place = r.Open(Result::kCapacity);
    ASSERT_NE(in_place, nullptr);
    EXPECT_EQ(allocation_faults().outstanding, before) << "up to kCapacity needs no block";
    std::string text(300, 'x');
    char* block = r.Open(text.size());
    ASSERT_NE(block, nullptr);
    text.copy(block, text.size());
    EXPECT_EQ(r.text(), text);
    EXPECT_EQ(allocation_faults().outstanding, before + 1);
    r.SetCode(8);
    EXPECT_EQ(r.text(), "8");
    EXPECT_EQ(allocation_faults().outstanding, before) << "a short text releases the block";
    r.Open(1000);
    r.Reset();
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(allocation_faults().outstanding, before);
    r.Open(1000);
  }
  EXPECT_EQ(allocation_faults().outstanding, before) << "the block ends with the result";
}

TEST(Result, AnOpenThatFindsNoMemoryLeavesTheResultEmpty) {
  Result r;
  r.SetText("old");
  allocation_faults().Arm(1);
  EXPECT_EQ(r.Open(257), nullptr);
  allocation_faults().Disarm();
  EXPECT_EQ(r.text(), "");
  EXPECT_EQ(r.status(), 0u);
}

TEST(Result, ShortTextsAreCutToTheCapacity) {
  Result r;
  r.SetText(std::string(400, 'a'));
  EXPECT_EQ(r.text(), std::string(Result::kCapacity, 'a'));
}

}  // namespace
}  // namespace voq
