// Several processes sharing one counters file: each save applies the
// process's own changes to the table the file holds at that moment.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file_ops.h"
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

// Two processes with tables of their own work on one drive. The clock stands still unless a test
// moves it, so a process's first addition saves at once and later ones wait for an S call.
class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_now = 1000000000; }
  std::string File() { return ReadBytes(drive.CountersFile()); }
  ScratchDrive drive;
  Site site{drive.dir()};
  Process a{site.config};
  Process b{site.config};
};

// Both read 100 before either saves. The first save makes the file 105, and the second adds its 7
// to that instead of writing its own 107, which would lose the 5.
TEST_F(MergeTest, AdditionsOfProcessesThatOverlapAllCount) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 100}}));
  EXPECT_EQ(a.Count({"HITS", "R"}), "100");
  EXPECT_EQ(b.Count({"HITS", "R"}), "100");
  EXPECT_EQ(a.Count({"HITS", "5"}), "0");
  EXPECT_EQ(b.Count({"HITS", "7"}), "0");
  EXPECT_EQ(File(), Image({{"HITS", 112}}));
  EXPECT_EQ(b.Count({"HITS", "R"}), "112") << "the saving process now holds the merged table";
  EXPECT_EQ(a.Count({"HITS", "R"}), "105") << "the other one has not saved since";
}

// Only unsaved additions are carried over. The file goes from 1 to 11 while two hits wait in
// memory, and the S call adds just those two. Adding the process's whole total of 3 would count
// the first hit twice.
TEST_F(MergeTest, AdditionsHeldBackByTheIntervalCountAtTheNextSave) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 0}}));
  EXPECT_EQ(a.Count({"HITS"}), "0");  // saves: 1
  EXPECT_EQ(a.Count({"HITS"}), "0");  // held back
  EXPECT_EQ(a.Count({"HITS"}), "0");  // held back
  EXPECT_EQ(b.Count({"HITS", "10"}), "0");
  EXPECT_EQ(File(), Image({{"HITS", 11}}));
  EXPECT_EQ(a.Count({"HITS", "S"}), "0");
  EXPECT_EQ(File(), Image({{"HITS", 13}}));
  EXPECT_EQ(a.Count({"HITS", "R"}), "13");
}

// The second save has to place TWO after a record its process has not seen. The final 0 is the
// total of ONE from the merged table; a missing counter would give 8.
TEST_F(MergeTest, CreationsOfBothProcessesSurvive) {
  EXPECT_EQ(a.Count({"ONE", "C"}), "0");
  EXPECT_EQ(b.Count({"TWO", "C"}), "0");
  EXPECT_EQ(a.Count({"ONE", "S"}), "0");
  EXPECT_EQ(b.Count({"TWO", "S"}), "0");
  EXPECT_EQ(File(), Image({{"ONE", 0}, {"TWO", 0}}));
  EXPECT_EQ(b.Count({"ONE", "R"}), "0");
}

TEST_F(MergeTest, OneNameCreatedByTwoProcessesIsOneCounter) {
  EXPECT_EQ(a.Count({"HITS", "C"}), "0");
  EXPECT_EQ(b.Count({"HITS", "C"}), "0");
  EXPECT_EQ(a.Count({"HITS", "2"}), "0");
  EXPECT_EQ(b.Count({"HITS", "3"}), "0");
  EXPECT_EQ(File(), Image({{"HITS", 5}}));
}

// The addition returns 0 because the process still finds GONE in the table it loaded earlier. The
// merge then removes it there too, so the next read ends with message 37.
TEST_F(MergeTest, AnAdditionToACounterDeletedElsewhereIsDropped) {
  WriteBytes(drive.CountersFile(), Image({{"KEEP", 1}, {"GONE", 50}}));
  EXPECT_EQ(a.Count({"GONE", "R"}), "50");
  EXPECT_EQ(b.Count({"GONE", "D"}), "0");
  EXPECT_EQ(b.Count({"KEEP", "S"}), "0");
  EXPECT_EQ(a.Count({"GONE", "4"}), "0");
  EXPECT_EQ(File(), Image({{"KEEP", 1}}));
  EXPECT_EQ(a.Count({"GONE", "R"}), "8");
  EXPECT_EQ(a.h.Msgi(), "VOQCNT037E");
}

TEST_F(MergeTest, ADeletionRemovesTheCounterWhateverWasAddedElsewhere) {
  WriteBytes(drive.CountersFile(), Image({{"A", 1}, {"B", 2}}));
  EXPECT_EQ(a.Count({"B", "D"}), "0");
  EXPECT_EQ(b.Count({"B", "10"}), "0");
  EXPECT_EQ(a.Count({"A", "S"}), "0");
  EXPECT_EQ(File(), Image({{"A", 1}}));
}

// The pending deletion must outlive the re-creation. Taken as a plain addition, the 2 would land
// on the 49 that the other process left in the file and give 51.
TEST_F(MergeTest, ADeletedAndRecreatedCounterStartsAgain) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 40}}));
  EXPECT_EQ(a.Count({"HITS", "D"}), "0");
  EXPECT_EQ(a.Count({"HITS", "C"}), "0");
  EXPECT_EQ(b.Count({"HITS", "9"}), "0");
  EXPECT_EQ(a.Count({"HITS", "2"}), "0");
  EXPECT_EQ(File(), Image({{"HITS", 2}}));
}

// Creation and deletion cancel out, so the X that the other process saved with 3 must not be
// removed by this save.
TEST_F(MergeTest, ACounterCreatedAndDeletedBeforeASaveLeavesTheFileAlone) {
  EXPECT_EQ(a.Count({"X", "C"}), "0");
  EXPECT_EQ(b.Count({"X", "C"}), "0");
  EXPECT_EQ(b.Count({"X", "3"}), "0");
  EXPECT_EQ(a.Count({"X", "D"}), "0");
  EXPECT_EQ(a.Count({"Y", "C"}), "0");
  EXPECT_EQ(a.Count({"Y", "S"}), "0");
  EXPECT_EQ(File(), Image({{"X", 3}, {"Y", 0}}));
}

// The deletion of C is applied before the creations, which frees slot 2. SECOND, created first,
// takes slot 0, where A was, and THIRD takes slot 2.
TEST_F(MergeTest, CreationsTakeTheLowestSlotsFreeInTheFileInTheirOrder) {
  WriteBytes(drive.CountersFile(), Image({{"A", 1}, {"B", 2}, {"C", 3}}));
  EXPECT_EQ(a.Count({"A", "R"}), "1");
  EXPECT_EQ(b.Count({"A", "D"}), "0");
  EXPECT_EQ(b.Count({"B", "S"}), "0");  // file: free, B, C
  EXPECT_EQ(a.Count({"SECOND", "C"}), "0");
  EXPECT_EQ(a.Count({"C", "D"}), "0");
  EXPECT_EQ(a.Count({"THIRD", "C"}), "0");
  EXPECT_EQ(a.Count({"B", "S"}), "0");
  EXPECT_EQ(File(), Image({{"SECOND", 0}, {"B", 2}, {"THIRD", 0}}));
}

// With 63 of 64 slots taken, each process sees room for one more. THEIRS is saved first and fills
// the table, so the addition to MINE returns 0 but its save drops the counter.
TEST_F(MergeTest, ACreationThatFindsTheFileFullIsDropped) {
  std::vector<std::pair<std::string, int32_t>> filled;
  for (int i = 0; i < 63; ++i) filled.push_back({"C" + std::to_string(i), i});
  WriteBytes(drive.CountersFile(), Image(filled));
  EXPECT_EQ(a.Count({"MINE", "C"}), "0");
  EXPECT_EQ(b.Count({"THEIRS", "C"}), "0");
  EXPECT_EQ(b.Count({"THEIRS", "S"}), "0");
  EXPECT_EQ(a.Count({"MINE"}), "0");
  filled.push_back({"THEIRS", 0});
  EXPECT_EQ(File(), Image(filled));
  EXPECT_EQ(a.Count({"MINE", "R"}), "8");
}

// HITS is not written back although the process still holds it: the merge starts from what the
// file offers, here nothing usable, and NEW lands in slot 0.
TEST_F(MergeTest, AFileReplacedWithGarbageMergesAsAnEmptyTable) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 5}}));
  EXPECT_EQ(a.Count({"HITS", "R"}), "5");
  EXPECT_EQ(a.Count({"NEW", "C"}), "0");
  WriteBytes(drive.CountersFile(), "junk");
  EXPECT_EQ(a.Count({"NEW", "S"}), "0");
  EXPECT_EQ(File(), Image({{"NEW", 0}}));
}

// The failed load leaves the process with an empty table. The save must not take that for the
// file's contents, or it would erase OLD.
TEST_F(MergeTest, AProcessThatCouldNotReadTheFileLosesNoOtherCounter) {
  WriteBytes(drive.CountersFile(), "");
  EXPECT_EQ(a.Count({"NEW", "C"}), "12");
  EXPECT_EQ(a.Count({"NEW", "C"}), "0");
  WriteBytes(drive.CountersFile(), Image({{"OLD", 9}}));
  EXPECT_EQ(a.Count({"NEW", "3"}), "0");
  EXPECT_EQ(File(), Image({{"OLD", 9}, {"NEW", 3}}));
}

TEST_F(MergeTest, AFileThatVanishedMeanwhileIsCreatedAgain) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 5}}));
  EXPECT_EQ(a.Count({"HITS", "R"}), "5");
  std::remove(drive.CountersFile().c_str());
  EXPECT_EQ(a.Count({"HITS"}), "0");
  EXPECT_EQ(File(), Image({})) << "its counter went with it";
}

// Another process creates the missing file between this one's look and its
// own creation: the newcomer must not be overwritten.
std::string* racing_file = nullptr;
std::string* racing_image = nullptr;
// Puts the other process's file in place just before the real call, which then fails because link
// does not replace an existing name. Clearing racing_file limits this to one call, so later ones
// go straight through.
int RacingLink(const char* existing, const char* name) {
  if (racing_file != nullptr) {
    WriteBytes(*racing_file, *racing_image);
    racing_file = nullptr;
  }
  return platform::real_file_ops().link(existing, name);
}

TEST_F(MergeTest, TwoProcessesCreatingTheFileAtOnceBothCount) {
  std::string path = drive.CountersFile();
  std::string theirs = Image({{"THEIRS", 4}});
  racing_file = &path;
  racing_image = &theirs;
  platform::file_ops().link = RacingLink;
  EXPECT_EQ(a.Count({"MINE", "C"}), "0");
  EXPECT_EQ(a.Count({"MINE"}), "0");
  // The table of file calls is shared by the whole test program, so it is put back before the
  // checks.
  platform::file_ops() = platform::real_file_ops();
  EXPECT_EQ(File(), Image({{"THEIRS", 4}, {"MINE", 1}}));
  EXPECT_EQ(drive.VoqEntries(), std::vector<std::string>{"COUNTERS"});
}

// The clock moves 0 to 19 seconds a step, so some additions save and others are held back. The
// fixed seed repeats the same sequence on each run.
TEST_F(MergeTest, InterleavedProcessesThatAllSaveAtTheEndCountEveryAddition) {
  WriteBytes(drive.CountersFile(), Image({{"A", 0}, {"B", 100}, {"C", 5}}));
  std::vector<std::unique_ptr<Process>> processes;
  for (int i = 0; i < 5; ++i) processes.push_back(std::make_unique<Process>(site.config));
  std::mt19937 rng(11);
  long totals[3] = {0, 100, 5};
  for (int step = 0; step < 1500; ++step) {
    fake_now += static_cast<time_t>(rng() % 20);
    Process& p = *processes[rng() % processes.size()];
    int counter = static_cast<int>(rng() % 3);
    std::string name(1, static_cast<char>('A' + counter));
    if (rng() % 10 == 0) {
      ASSERT_EQ(p.Count({name, "S"}), "0");
    } else if (rng() % 10 == 0) {
      p.Count({name, "R"});
    } else {
      int increment = static_cast<int>(rng() % 50);
      ASSERT_EQ(p.Count({name, std::to_string(increment)}), "0");
      totals[counter] += increment;
    }
  }
  // Additions held back by the interval exist only in memory until this last save.
  for (auto& p : processes) ASSERT_EQ(p->Count({"A", "S"}), "0");
  EXPECT_EQ(File(), Image({{"A", static_cast<int32_t>(totals[0])},
                           {"B", static_cast<int32_t>(totals[1])},
                           {"C", static_cast<int32_t>(totals[2])}}));
  Process reader(site.config);
  EXPECT_EQ(reader.Count({"B", "R"}), std::to_string(totals[1]));
}

// Both tables of the process lack X, but that difference alone is no deletion: only recorded
// pending changes may alter the file's table.
TEST(MergeChangesTest, WithNothingPendingTheFileIsKept) {
  CounterTable file{}, synced{}, local{};
  Occupy(file.slots[3], "X");
  SetTotal(file.slots[3], 8);
  CounterTable before = file;
  MergeChanges(file, synced, local, PendingChanges());
  EXPECT_TRUE(SameTable(file, before));
}

}  // namespace
}  // namespace voq::state
