// The swap entry points: VOQSWAPCREATE reads the control block file; the
// others do nothing at all.
#include <gtest/gtest.h>

#include <string>

#include "platform/memory.h"
#include "tests/state/state_fixture.h"

namespace voq::state {
namespace {

using testing::FileFaults;
using testing::Op;
using testing::ScratchDrive;
using testing::Site;
using testing::WriteBytes;
using voq::testing::Harness;

class SwapCreateTest : public ::testing::Test {
 protected:
  // The scratch drive has only its VOQ folder, so SWAP is added here. The preset message lets a
  // test tell a call that left it alone from one that set it.
  void SetUp() override {
    mkdir((drive.Voq() + "/SWAP").c_str(), 0755);
    h.pool.Set("VOQ_MSGI", "before");
  }
  std::string Create() { return h.Run([this](Call& c) { VoqSwapCreate(c, site.config); }, {"any", "args"}); }
  std::string Block() const { return drive.Voq() + "/SWAP/SCB"; }
  std::string PackagePath() const { return drive.dir() + "\\VOQ\\SWAP\\SCB"; }

  ScratchDrive drive;
  Site site{drive.dir()};
  Harness h;
};

TEST_F(SwapCreateTest, AReadableBlockGivesTheEmptyResultAndNoMessage) {
  WriteBytes(Block(), std::string(1000, 'b'));
  // The count of outstanding allocations is shared by all tests, so it is compared with its value
  // before the call and not with zero.
  long before = allocation_faults().outstanding;
  EXPECT_EQ(Create(), "");
  EXPECT_EQ(h.Msgi(), "before");
  EXPECT_EQ(allocation_faults().outstanding, before) << "the block is released again";
}

TEST_F(SwapCreateTest, AMissingBlockIsNotReported) {
  EXPECT_EQ(Create(), "");
  EXPECT_EQ(h.Msgi(), "before");
  EXPECT_TRUE(h.pool.sends.empty());
}

// The control block's name is looked up as the package writes it first,
// then regardless of case, the first match in byte order winning. An empty
// file (message 39) marks the one that must not be chosen.
TEST_F(SwapCreateTest, TheBlockNamedExactlyComesFirstThenTheFirstMatch) {
  const std::string swap = drive.Voq() + "/SWAP/";
  WriteBytes(swap + "scb", "");
  // In byte order the capital S comes before the small s, so Scb wins over the empty scb.
  WriteBytes(swap + "Scb", "block");
  EXPECT_EQ(Create(), "") << "Scb, before scb";
  EXPECT_EQ(h.Msgi(), "before");
  WriteBytes(swap + "SCB", "block");
  // Now Scb is the empty one, and choosing it would end with 12 and message 39.
  WriteBytes(swap + "Scb", "");
  EXPECT_EQ(Create(), "") << "SCB as written";
  EXPECT_EQ(h.Msgi(), "before");
}

// A block of zero bytes ends like a failed allocation, not like a missing file, which stays
// silent.
TEST_F(SwapCreateTest, AnEmptyBlockCountsAsNoMemory) {
  WriteBytes(Block(), "");
  EXPECT_EQ(Create(), "12");
  EXPECT_EQ(h.Msgi(), "VOQVOQ039S");
  EXPECT_EQ(h.Mtxt(), "Unable to allocate memory");
}

TEST_F(SwapCreateTest, NoMemoryForTheBlockIsMessageThirtyNine) {
  WriteBytes(Block(), "abc");
  long before = allocation_faults().outstanding;
  // Armed only around the call, so that the failure falls on the block's own memory and not on the
  // test's.
  allocation_faults().Arm(1);
  EXPECT_EQ(Create(), "12");
  allocation_faults().Disarm();
  EXPECT_EQ(h.Msgi(), "VOQVOQ039S");
  EXPECT_EQ(allocation_faults().outstanding, before);
}

TEST_F(SwapCreateTest, ABlockThatCannotBeReadWholeIsMessageEleven) {
  WriteBytes(Block(), std::string(50, 'b'));
  FileFaults faults;
  // The block opens normally and its first read fails, which is reported with the message for a
  // file that cannot be opened.
  faults.Arm(Op::kRead, 1);
  EXPECT_EQ(Create(), "12");
  EXPECT_EQ(h.Msgi(), "VOQSAV011S");
  EXPECT_EQ(h.Mtxt(), "Unable to open the " + PackagePath() + " file.");
}

// A directory can be opened for reading, but reading from it fails, so this ends as a read error
// and not as a missing block.
TEST_F(SwapCreateTest, ADirectoryInPlaceOfTheBlockCannotBeReadWhole) {
  mkdir(Block().c_str(), 0755);
  EXPECT_EQ(Create(), "12");
  EXPECT_EQ(h.Msgi(), "VOQSAV011S");
}

// The empty file proves that the lower-case name was found: had it been missed, the result would
// be empty and no message set.
TEST_F(SwapCreateTest, ThePathFollowsTheDataDriveAndTheCaseOnDisk) {
  WriteBytes(drive.Voq() + "/SWAP/scb", "");
  EXPECT_EQ(Create(), "12");
  EXPECT_EQ(h.Msgi(), "VOQVOQ039S");
}

TEST_F(SwapCreateTest, TheFileIsClosedOnEveryPath) {
  WriteBytes(Block(), "abc");
  FileFaults faults;
  // Armed with 0, the table fails no call and only counts. One run succeeds and one ends with
  // message 39, so two opens need two closes.
  faults.Arm(Op::kOpen, 0);
  Create();
  WriteBytes(Block(), "");
  Create();
  EXPECT_EQ(faults.calls(Op::kOpen), 2);
  EXPECT_EQ(faults.calls(Op::kClose), 2);
}

// These functions take only the call, with no site, so no drive is needed. The arguments, one of
// them omitted, must make no difference.
TEST(SwapOthersTest, ReturnTheEmptyStringAndLeaveTheMessageAlone) {
  for (auto fn : {VoqSwapIn, VoqSwapOut, VoqSwapPurge}) {
    Harness h;
    h.pool.Set("VOQ_MSGI", "kept");
    EXPECT_EQ(h.Run(fn, {}), "");
    EXPECT_EQ(h.Run(fn, {"a", std::nullopt, "c"}), "");
    EXPECT_EQ(h.Msgi(), "kept");
    EXPECT_TRUE(h.pool.sends.empty());
  }
}

}  // namespace
}  // namespace voq::state
