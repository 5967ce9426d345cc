// Every file system call of a load or a save failing in turn: the file then
// holds the old table or the new one, never a mix or a truncation, and a
// failed save loses nothing for the next one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/state/state_fixture.h"

namespace voq::state {
namespace {

using testing::FileFaults;
using testing::Image;
using testing::kEveryOp;
using testing::Op;
using testing::OpName;
using testing::Process;
using testing::ReadBytes;
using testing::ScratchDrive;
using testing::Site;
using testing::WriteBytes;
using voq::testing::fake_now;

class SaveFaultsTest : public ::testing::TestWithParam<Op> {
 protected:
  void SetUp() override { fake_now = 1000000000; }
  // How often the operation runs in `body` when nothing fails.
  template <typename Body>
  int CallsIn(Body body) {
    ScratchDrive drive;
    Site site(drive.dir());
    FileFaults faults;
    faults.Arm(GetParam(), 0);
    body(drive, site);
    return faults.calls(GetParam());
  }
};

std::string ParamName(const ::testing::TestParamInfo<Op>& info) {
  std::string name = OpName(info.param);
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

const std::string kOld = Image({{"HITS", 10}, {"OTHER", 1}});
const std::string kNew = Image({{"HITS", 15}, {"OTHER", 1}});

TEST_P(SaveFaultsTest, ASaveOverAnExistingFileIsWholeOrNothing) {
  auto scenario = [](ScratchDrive& drive, Site& site) {
    WriteBytes(drive.CountersFile(), kOld);
    Process p(site.config);
    p.Count({"HITS", "R"});
    return p.Count({"HITS", "5"});
  };
  int calls = CallsIn(scenario);
  for (int n = 1; n <= calls + 1; ++n) {
    SCOPED_TRACE(std::string(OpName(GetParam())) + " fails at call " + std::to_string(n));
    ScratchDrive drive;
    Site site(drive.dir());
    WriteBytes(drive.CountersFile(), kOld);
    Process p(site.config);
    EXPECT_EQ(p.Count({"HITS", "R"}), "10");
    {
      FileFaults faults;
      faults.Arm(GetParam(), n);
      std::string result = p.Count({"HITS", "5"});
      std::string file = ReadBytes(drive.CountersFile());
      if (result == "0") {
        EXPECT_EQ(file, kNew);
      } else {
        EXPECT_EQ(result, "4");
        EXPECT_EQ(p.h.Msgi(), "VOQCNT038W");
        EXPECT_EQ(file, kOld);
        EXPECT_TRUE(faults.fired());
      }
      if (GetParam() != Op::kUnlink) {
        EXPECT_EQ(drive.VoqEntries(), std::vector<std::string>{"COUNTERS"});
      }
    }
    EXPECT_EQ(p.Count({"HITS", "S"}), "0");
    EXPECT_EQ(ReadBytes(drive.CountersFile()), kNew);
  }
}

TEST_P(SaveFaultsTest, TheFirstSaveCreatesTheFileWholeOrNotAtAll) {
  auto scenario = [](ScratchDrive&, Site& site) {
    Process p(site.config);
    p.Count({"HITS", "C"});
    return p.Count({"HITS", "3"});
  };
  const std::string created = Image({{"HITS", 3}});
  int calls = CallsIn(scenario);
  for (int n = 1; n <= calls + 1; ++n) {
    SCOPED_TRACE(std::string(OpName(GetParam())) + " fails at call " + std::to_string(n));
    ScratchDrive drive;
    Site site(drive.dir());
    Process p(site.config);
    EXPECT_EQ(p.Count({"HITS", "C"}), "0");
    {
      FileFaults faults;
      faults.Arm(GetParam(), n);
      std::string result = p.Count({"HITS", "3"});
      std::string file = ReadBytes(drive.CountersFile());
      if (result == "0") {
        EXPECT_EQ(file, created);
      } else {
        EXPECT_EQ(result, "4");
        EXPECT_EQ(file, "<missing>");
      }
      if (GetParam() != Op::kUnlink) {
        EXPECT_EQ(drive.VoqEntries().size(), file == "<missing>" ? 0u : 1u);
      }
    }
    EXPECT_EQ(p.Count({"HITS", "S"}), "0");
    EXPECT_EQ(ReadBytes(drive.CountersFile()), created);
  }
}

TEST_P(SaveFaultsTest, ALoadThatFailsNeitherCrashesNorTouchesTheFile) {
  auto scenario = [](ScratchDrive& drive, Site& site) {
    WriteBytes(drive.CountersFile(), kOld);
    Process p(site.config);
    return p.Count({"HITS", "R"});
  };
  int calls = CallsIn(scenario);
  for (int n = 1; n <= calls + 1; ++n) {
    SCOPED_TRACE(std::string(OpName(GetParam())) + " fails at call " + std::to_string(n));
    ScratchDrive drive;
    Site site(drive.dir());
    WriteBytes(drive.CountersFile(), kOld);
    Process p(site.config);
    FileFaults faults;
    faults.Arm(GetParam(), n);
    std::string result = p.Count({"HITS", "R"});
    // Loaded, unreadable (message 31), or not opened at all (an empty table).
    EXPECT_TRUE(result == "10" || result == "12" || result == "8") << result;
    if (result == "12") {
      EXPECT_EQ(p.h.Msgi(), "VOQCNT031S");
    }
    if (result == "8") {
      EXPECT_EQ(p.h.Msgi(), "VOQCNT037E");
    }
    EXPECT_EQ(ReadBytes(drive.CountersFile()), kOld);
  }
}

INSTANTIATE_TEST_SUITE_P(EachCall, SaveFaultsTest, ::testing::ValuesIn(kEveryOp), ParamName);

}  // namespace
}  // namespace voq::state
