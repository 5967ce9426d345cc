// How a save reaches the file: a change within one disk sector (a hit on a
// counter) is written in place, anything else replaces the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/state/state_fixture.h"

namespace voq::state {
namespace {

using testing::FileFaults;
using testing::Image;
using testing::Op;
using testing::Process;
using testing::ReadBytes;
using testing::ScratchDrive;
using testing::Site;
using testing::WriteBytes;
using voq::testing::fake_now;

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class InPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_now = 1000000000; }

  // Slots 0 to 9 taken by counters C0 to C9 with totals 0 to 9.
  static std::vector<std::pair<std::string, int32_t>> TenCounters() {
    std::vector<std::pair<std::string, int32_t>> slots;
    for (int i = 0; i < 10; ++i) slots.push_back({"C" + std::to_string(i), i});
    return slots;
  }

  ScratchDrive drive;
  Site site{drive.dir()};
  Process p{site.config};
};

TEST_F(InPlaceTest, AHitRewritesTheFileInPlace) {
  WriteBytes(drive.CountersFile(), Image(TenCounters()));
  ino_t before = InodeOf(drive.CountersFile());
  FileFaults faults;
  faults.Arm(Op::kOpen, 0);
  EXPECT_EQ(p.Count({"C7", "250"}), "0");
  auto after = TenCounters();
  after[7].second += 250;
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image(after));
  EXPECT_EQ(InodeOf(drive.CountersFile()), before);
  EXPECT_EQ(faults.calls(Op::kRename), 0);
  EXPECT_EQ(faults.calls(Op::kWriteAt), 1);
  EXPECT_EQ(drive.VoqEntries(), std::vector<std::string>{"COUNTERS"});
}

// A change that reaches into a second sector replaces the file: a name
// written across a sector's end (slot 7 holds bytes 504 to 575), or changes
// to two records in different sectors. A deletion within one sector is
// written in place.
TEST_F(InPlaceTest, AChangeBeyondOneSectorReplacesTheFile) {
  auto slots = TenCounters();
  slots[7] = {"", 0};
  WriteBytes(drive.CountersFile(), Image(slots));
  ino_t before = InodeOf(drive.CountersFile());
  EXPECT_EQ(p.Count({"NEWCOUNTER", "C"}), "0");  // takes slot 7
  EXPECT_EQ(p.Count({"NEWCOUNTER", "S"}), "0");
  slots[7] = {"NEWCOUNTER", 0};
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image(slots));
  EXPECT_NE(InodeOf(drive.CountersFile()), before);

  before = InodeOf(drive.CountersFile());
  EXPECT_EQ(p.Count({"C0", "D"}), "0");
  EXPECT_EQ(p.Count({"C0X", "S"}), "8") << "no such counter";
  EXPECT_EQ(p.Count({"C9", "S"}), "0");
  slots[0] = {"", 0};
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image(slots));
  EXPECT_EQ(InodeOf(drive.CountersFile()), before);

  EXPECT_EQ(p.Count({"C1", "1"}), "0");  // within 61 seconds of the last save: held
  EXPECT_EQ(p.Count({"C9", "1"}), "0");
  EXPECT_EQ(p.Count({"C9", "S"}), "0");
  slots[1].second += 1;
  slots[9].second += 1;
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image(slots));
  EXPECT_NE(InodeOf(drive.CountersFile()), before) << "slot 1 and slot 9 lie in different sectors";
}

// A file longer than one table is cut to the table, as writing it whole
// would; one that is shorter is completed.
TEST_F(InPlaceTest, AFileThatIsNotExactlyOneTableIsReplaced) {
  for (const std::string& tail : {std::string(92, 'x'), std::string()}) {
    std::string image = Image({{"HITS", 1}});
    WriteBytes(drive.CountersFile(), tail.empty() ? image.substr(0, 72) : image + tail);
    Process fresh(site.config);
    EXPECT_EQ(fresh.Count({"HITS"}), "0");
    EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", 2}}));
  }
}

// A save that changes nothing writes nothing.
TEST_F(InPlaceTest, ASaveOfTheSameTableWritesNothing) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 4}}));
  FileFaults faults;
  faults.Arm(Op::kOpen, 0);
  EXPECT_EQ(p.Count({"HITS", "0"}), "0");
  EXPECT_EQ(faults.calls(Op::kWriteAt), 0);
  EXPECT_EQ(faults.calls(Op::kWrite), 0);
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", 4}}));
}

}  // namespace
}  // namespace voq::state
