// A process that holds the counters file's lock and does not let go (it is
// stopped in a debugger, or its network file server hangs) holds up the
// next request only until the lock timeout: a read ends with message 31, a
// save with message 38 and the addition kept for the next save.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/fakes/lock_holder.h"
#include "tests/state/state_fixture.h"

namespace voq::state {
namespace {

using testing::Image;
using testing::Process;
using testing::ReadBytes;
using testing::ScratchDrive;
using testing::Site;
using testing::WriteBytes;
using voq::testing::fake_now;
using voq::testing::LockHolder;

class LockWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_now = 1000000000;
    site.config.lock_timeout_ms = 300;
    WriteBytes(drive.CountersFile(), Image({{"HITS", 10}}));
  }
  // Generous: the point is that the request ends, not how fast.
  static constexpr auto kBound = std::chrono::seconds(20);

  ScratchDrive drive;
  Site site{drive.dir()};
};

TEST_F(LockWaitTest, AReadBehindAStoppedWriterEndsWithMessage31) {
  LockHolder holder(drive.CountersFile(), F_WRLCK);
  holder.Stop();
  Process p(site.config);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.Count({"HITS", "R"}), "12");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  EXPECT_EQ(p.h.Msgi(), "VOQCNT031S");
  EXPECT_EQ(p.h.Mtxt(), "Unable to read " + drive.PackagePath() + " file");
}

TEST_F(LockWaitTest, ASaveBehindAStoppedReaderEndsWithMessage38AndKeepsTheAddition) {
  Process p(site.config);
  EXPECT_EQ(p.Count({"HITS", "R"}), "10");
  {
    LockHolder holder(drive.CountersFile(), F_RDLCK);
    holder.Stop();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.Count({"HITS", "5"}), "4");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    EXPECT_EQ(p.h.Msgi(), "VOQCNT038W");
    EXPECT_EQ(p.Count({"HITS", "R"}), "15") << "kept in the table";
    EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", 10}}));
  }
  EXPECT_EQ(p.Count({"HITS", "1"}), "0") << "the next addition saves at once";
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", 16}}));
}

TEST_F(LockWaitTest, TheLimitIsTakenFromTheSiteAtTheFirstCall) {
  // A writer that holds the lock twice as long as the fixture's limit: with
  // the site's longer limit the read waits for it instead of giving up.
  site.config.lock_timeout_ms = 60 * 1000;
  LockHolder holder(drive.CountersFile(), F_WRLCK, 600);
  Process p(site.config);
  EXPECT_EQ(p.Count({"HITS", "R"}), "10");
  EXPECT_EQ(p.counters->lock_timeout_ms, 60 * 1000);
}

}  // namespace
}  // namespace voq::state
