// Every file system call of a load or a save failing in turn: the file then
// holds the old table or the new one, never a mix or a truncation, and a
// failed save loses nothing for the next one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fault_sweep.h"
#include "tests/state/state_fixture.h"

namespace voq::state {
namespace {

using testing::DriveAndProcess;
using testing::Image;
using testing::kEveryOp;
using testing::Op;
using testing::OpName;
using testing::ReadBytes;
using testing::WriteBytes;
using voq::testing::FaultRun;
using voq::testing::SweepFileOps;
using voq::testing::fake_now;

class SaveFaultsTest : public ::testing::TestWithParam<Op> {
 protected:
  void SetUp() override { fake_now = 1000000000; }
};

// Test names may hold only letters, digits and underscores, so spaces in the call's name are
// replaced.
std::string ParamName(const ::testing::TestParamInfo<Op>& info) {
  std::string name = OpName(info.param);
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

const std::string kOld = Image({{"HITS", 10}, {"OTHER", 1}});
const std::string kNew = Image({{"HITS", 15}, {"OTHER", 1}});

// The read loads the table before the fault is armed, so a failure can fall only on the save. The
// addition changes slot 0 alone, from 10 to 15, and OTHER shows whether the rest of the file was
// disturbed.
TEST_P(SaveFaultsTest, ASaveOverAnExistingFileIsWholeOrNothing) {
  SweepFileOps<DriveAndProcess>(
      GetParam(),
      [](DriveAndProcess& s, FaultRun& fault) {
        WriteBytes(s.drive.CountersFile(), kOld);
        EXPECT_EQ(s.p.Count({"HITS", "R"}), "10");
        s.result = fault.Faulted([&] { return s.p.Count({"HITS", "5"}); });
      },
      [this](DriveAndProcess& s, const FaultRun& fault) {
        std::string file = ReadBytes(s.drive.CountersFile());
        if (s.result == "0") {
          EXPECT_EQ(file, kNew);
        } else {
          EXPECT_EQ(s.result, "4");
          EXPECT_EQ(s.p.h.Msgi(), "VOQCNT038W");
          EXPECT_EQ(file, kOld);
          // A failed save is accepted only if the injected fault was reached; otherwise something
          // else went wrong.
          EXPECT_TRUE(fault.hit());
        }
        // When unlink itself is the failing call, a temporary file may stay behind, so the folder
        // is not checked.
        if (GetParam() != Op::kUnlink) {
          EXPECT_EQ(s.drive.VoqEntries(), std::vector<std::string>{"COUNTERS"});
        }
        // Both outcomes must meet here. After a failure the pending 5 is written now; after a
        // success nothing is left to add, so the total is 15 and not 20.
        EXPECT_EQ(s.p.Count({"HITS", "S"}), "0");
        EXPECT_EQ(ReadBytes(s.drive.CountersFile()), kNew);
      });
}

// The creation stays in memory, and the addition of 3 triggers the first save. A failure must
// leave no file at all, since a partial one would be read by the next process as a damaged table.
TEST_P(SaveFaultsTest, TheFirstSaveCreatesTheFileWholeOrNotAtAll) {
  const std::string created = Image({{"HITS", 3}});
  SweepFileOps<DriveAndProcess>(
      GetParam(),
      [](DriveAndProcess& s, FaultRun& fault) {
        EXPECT_EQ(s.p.Count({"HITS", "C"}), "0");
        s.result = fault.Faulted([&] { return s.p.Count({"HITS", "3"}); });
      },
      [&](DriveAndProcess& s, const FaultRun&) {
        std::string file = ReadBytes(s.drive.CountersFile());
        if (s.result == "0") {
          EXPECT_EQ(file, created);
        } else {
          EXPECT_EQ(s.result, "4");
          EXPECT_EQ(file, "<missing>");
        }
        if (GetParam() != Op::kUnlink) {
          EXPECT_EQ(s.drive.VoqEntries().size(), file == "<missing>" ? 0u : 1u);
        }
        EXPECT_EQ(s.p.Count({"HITS", "S"}), "0");
        EXPECT_EQ(ReadBytes(s.drive.CountersFile()), created);
      });
}

// A fault during loading may change the answer but not the file. The result is the total 10, or 12
// or 8 with the message that belongs to it.
TEST_P(SaveFaultsTest, ALoadThatFailsNeitherCrashesNorTouchesTheFile) {
  SweepFileOps<DriveAndProcess>(
      GetParam(),
      [](DriveAndProcess& s, FaultRun& fault) {
        WriteBytes(s.drive.CountersFile(), kOld);
        s.result = fault.Faulted([&] { return s.p.Count({"HITS", "R"}); });
      },
      [](DriveAndProcess& s, const FaultRun&) {
        // Loaded, unreadable (message 31), or not opened at all (an empty table).
        EXPECT_TRUE(s.result == "10" || s.result == "12" || s.result == "8") << s.result;
        if (s.result == "12") {
          EXPECT_EQ(s.p.h.Msgi(), "VOQCNT031S");
        }
        // With an empty table HITS is simply an unknown counter, hence message 37 instead of 31.
        if (s.result == "8") {
          EXPECT_EQ(s.p.h.Msgi(), "VOQCNT037E");
        }
        EXPECT_EQ(ReadBytes(s.drive.CountersFile()), kOld);
      });
}

INSTANTIATE_TEST_SUITE_P(EachCall, SaveFaultsTest, ::testing::ValuesIn(kEveryOp), ParamName);

}  // namespace
}  // namespace voq::state
