#include "tests/fakes/fault_sweep.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "tests/fakes/file_faults.h"

namespace voq::testing {
namespace {

// What a sweep saw of its runs: "N" once, "N+" from N on; "*" where the run
// reached the failure.
std::vector<std::string> seen;

void Note(const FaultRun& run) {
  seen.push_back(std::to_string(run.nth()) + (run.from_then_on() ? "+" : "") + (run.hit() ? "*" : ""));
}

// Three blocks, each given back; how many of them the heap refused.
int refused = 0;
void TakeThree(Harness&) {
  for (int i = 0; i < 3; ++i) {
    void* block = Allocate(8);
    if (block == nullptr) ++refused;
    Release(block);
  }
}

TEST(SweepAllocations, RunsUntilTheFailureIsNotReachedOnceAndFromThenOn) {
  seen.clear();
  std::vector<int> refusals;
  SweepAllocations(TakeThree, [&](Harness&, const FaultRun& run) {
    Note(run);
    refusals.push_back(refused);
    refused = 0;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1*", "2*", "3*", "4", "1+*", "2+*", "3+*", "4+"}));
  EXPECT_EQ(refusals, (std::vector<int>{1, 1, 1, 0, 3, 2, 1, 0}));
}

TEST(SweepAllocations, RunsOnlyTheModesAskedFor) {
  seen.clear();
  SweepAllocations(TakeThree, [](Harness&, const FaultRun& run) { Note(run); }, Failing::kFromThenOn);
  EXPECT_EQ(seen, (std::vector<std::string>{"1+*", "2+*", "3+*", "4+"}));
  refused = 0;
}

// A body that takes the run arms the fault itself: what it does before is
// never failed, and a fresh state is built from the arguments for each run.
TEST(SweepAllocations, ABodyThatTakesTheRunArmsItself) {
  struct State {
    explicit State(int count) : blocks(count) {}
    int blocks;
    void* before = nullptr;
    void* after = nullptr;
  };
  int runs = 0;
  SweepAllocations<State>(
      [](State& s, FaultRun& run) {
        s.before = Allocate(8);
        run.Faulted([&] { Release(Allocate(8)); });
        s.after = Allocate(8);
      },
      [&](State& s, const FaultRun&) {
        EXPECT_EQ(s.blocks, 2);
        EXPECT_NE(s.before, nullptr);
        EXPECT_NE(s.after, nullptr);
        Release(s.before);
        Release(s.after);
        ++runs;
      },
      Failing::kOnce, 2);
  EXPECT_EQ(runs, 2);
}

// What the next test leaves held on purpose, to give back afterwards.
void* leaked_block = nullptr;
FetchedValue leaked_value;

TEST(SweepAllocations, ReportsABlockOrAFetchedValueLeftHeldAndABodyThatNeverArms) {
  EXPECT_NONFATAL_FAILURE(SweepAllocations([](Harness&) { leaked_block = Allocate(8); },
                                           [](Harness&, const FaultRun&) {}, Failing::kOnce),
                          "every block of the run is released");
  Release(leaked_block);
  EXPECT_NONFATAL_FAILURE(SweepAllocations(
                              [](Harness& h) {
                                h.pool.Set("V", "x");
                                h.pool.Fetch("V", &leaked_value);
                              },
                              [](Harness&, const FaultRun&) {}, Failing::kOnce),
                          "every fetched value is released");
  FakePool().Release(&leaked_value);
  EXPECT_NONFATAL_FAILURE(
      SweepAllocations([](Harness&, FaultRun&) {}, [](Harness&, const FaultRun&) {}, Failing::kOnce),
      "the body never armed the fault");
}

TEST(SweepFileOps, FailsEachCallOfTheOperationInTurn) {
  seen.clear();
  std::vector<int> opened;
  SweepFileOps(
      Op::kOpen,
      [&](Harness&) {
        int fails = 0;
        for (int i = 0; i < 2; ++i) {
          int fd = platform::file_ops().open("/dev/null", O_RDONLY, 0);
          if (fd < 0) ++fails;
          if (fd >= 0) platform::file_ops().close(fd);
        }
        opened.push_back(2 - fails);
      },
      [](Harness&, const FaultRun& run) { Note(run); });
  EXPECT_EQ(seen, (std::vector<std::string>{"1*", "2*", "3"}));
  EXPECT_EQ(opened, (std::vector<int>{1, 1, 2}));
}

// Calls every row of the file table once, in a scratch directory, results
// ignored: what a fault makes of each call is the sweeps' business.
void CallEveryRow(const std::string& dir) {
  const platform::FileOps& ops = platform::file_ops();
  std::string file = dir + "/file", other = dir + "/other", link = dir + "/link";
  int fd = ops.open(file.c_str(), O_RDWR | O_CREAT, 0600);
  char byte = 'x';
  ops.write(fd, &byte, 1);
  ops.write_at(fd, &byte, 1, 0);
  ops.read(fd, &byte, 1);
  ops.flush_for_rename(fd);
  struct flock region = {};
  region.l_type = F_WRLCK;
  ops.lock(fd, F_GETLK, &region);
  struct stat info;
  ops.fstat(fd, &info);
  ops.fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
  ops.fchmod(fd, 0600);
  ops.ftruncate(fd, 0);
  ops.close(fd);
  ops.stat(file.c_str(), &info);
  ops.lstat(link.c_str(), &info);
  char target[64];
  ops.read_link(link.c_str(), target, sizeof target);
  ops.link(file.c_str(), other.c_str());
  ops.unlink(other.c_str());
  ops.rename(file.c_str(), other.c_str());
  if (DIR* listing = ops.open_dir(dir.c_str())) {
    ops.read_dir(listing);
    ops.close_dir(listing);
  }
  ops.signal(getpid(), 0);
  ops.make_dir((dir + "/made").c_str(), 0700);
  rmdir((dir + "/made").c_str());
}

// Every operation that a sweep names reaches the row it stands for: armed
// for its first call, it fails there, whatever row the table gives it.
TEST(FileFaults, EveryOperationFailsAtItsRowOfTheTable) {
  char pattern[] = "/tmp/voq-rows-XXXXXX";
  std::string dir = mkdtemp(pattern);
  ASSERT_EQ(symlink("file", (dir + "/link").c_str()), 0);
  FileFaults faults;
  for (Op op : kEveryOp) {
    faults.Arm(op, 1);
    CallEveryRow(dir);
    EXPECT_TRUE(faults.fired()) << OpName(op);
    EXPECT_EQ(faults.calls(op), 1) << OpName(op);
    unlink((dir + "/other").c_str());
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace voq::testing
