// A counters file that administrators reach through links: a symbolic link
// to a file elsewhere, or a file with a second (hard) name. A save that
// replaces the table (a creation in a far slot with a hit in slot 0) keeps
// the link, and every file call failing in turn leaves the file holding the
// old table or the new one, with the change counted once by the next save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/fault_sweep.h"
#include "tests/state/state_fixture.h"

namespace voq::state {
namespace {

using testing::Image;
using testing::kEveryOp;
using testing::Op;
using testing::OpName;
using testing::Process;
using testing::ReadBytes;
using testing::ScratchDrive;
using testing::Site;
using testing::WriteBytes;
using voq::testing::FaultRun;
using voq::testing::SweepFileOps;
using voq::testing::fake_now;

enum class Link { kSymbolic, kHard };

// Eleven counters: a creation lands in slot 11, in the file's second sector.
std::vector<std::pair<std::string, int32_t>> ElevenCounters() {
  std::vector<std::pair<std::string, int32_t>> slots = {{"HITS", 10}};
  for (int i = 1; i <= 10; ++i) slots.push_back({"F" + std::to_string(i), i});
  return slots;
}
const std::string kOld = Image(ElevenCounters());
const std::string kNew = [] {
  auto slots = ElevenCounters();
  slots[0].second += 1;
  slots.push_back({"NEW", 0});
  return Image(slots);
}();

// The counters file behind a link, and one process that counts in it: the
// state of one run of the sweep. Target() is the file itself.
struct LinkedDrive {
  explicit LinkedDrive(Link kind) : link(kind) {
    mkdir(Elsewhere().c_str(), 0755);
    WriteBytes(Target(), kOld);
    if (link == Link::kSymbolic) {
      EXPECT_EQ(symlink("../elsewhere/COUNTERS", drive.CountersFile().c_str()), 0);
    } else {
      EXPECT_EQ(::link(Target().c_str(), drive.CountersFile().c_str()), 0);
    }
  }
  std::string Elsewhere() const { return drive.dir() + "/elsewhere"; }
  std::string Target() const { return Elsewhere() + "/COUNTERS"; }
  bool StillLinked() const {
    struct stat by_name, target;
    if (lstat(drive.CountersFile().c_str(), &by_name) != 0 || stat(Target().c_str(), &target) != 0) return false;
    if (link == Link::kSymbolic) return S_ISLNK(by_name.st_mode);
    return by_name.st_ino == target.st_ino && target.st_nlink == 2;
  }

  Link link;
  ScratchDrive drive;
  Site site{drive.dir()};
  Process p{site.config};
  std::string result;  // of the save under test
};

class LinkedFileTest : public ::testing::TestWithParam<std::pair<Link, Op>> {
 protected:
  void SetUp() override { fake_now = 1000000000; }
};

TEST_P(LinkedFileTest, ASaveThroughALinkKeepsItAndIsWholeOrNothing) {
  const auto [link, op] = GetParam();
  SweepFileOps<LinkedDrive>(
      op,
      [](LinkedDrive& s, FaultRun& fault) {
        EXPECT_EQ(s.p.Count({"NEW", "C"}), "0");
        s.result = fault.Faulted([&] { return s.p.Count({"HITS"}); });
      },
      [op = op](LinkedDrive& s, const FaultRun&) {
        if (s.result == "0") {
          EXPECT_EQ(ReadBytes(s.Target()), kNew);
        } else {
          EXPECT_EQ(s.result, "4");
          EXPECT_EQ(s.p.h.Msgi(), "VOQCNT038W");
          EXPECT_EQ(ReadBytes(s.Target()), kOld);
        }
        EXPECT_TRUE(s.StillLinked());
        EXPECT_EQ(s.p.Count({"HITS", "S"}), "0");
        EXPECT_EQ(ReadBytes(s.Target()), kNew) << "the change counted once";
        EXPECT_EQ(s.drive.VoqEntries(), std::vector<std::string>{"COUNTERS"});
        if (op != Op::kUnlink) {
          EXPECT_EQ(std::system(("test \"$(ls '" + s.Elsewhere() + "')\" = COUNTERS").c_str()), 0)
              << "no temporary file left beside the target";
        }
      },
      link);
}

std::vector<std::pair<Link, Op>> Cases() {
  std::vector<std::pair<Link, Op>> cases;
  for (Link link : {Link::kSymbolic, Link::kHard})
    for (Op op : kEveryOp) cases.push_back({link, op});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<std::pair<Link, Op>>& info) {
  std::string name = std::string(info.param.first == Link::kSymbolic ? "symbolic_" : "hard_") + OpName(info.param.second);
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EachCall, LinkedFileTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace voq::state
