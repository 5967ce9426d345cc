// A counters file that administrators reach through links: a symbolic link
// to a file elsewhere, or a file with a second (hard) name. Saves that
// replace the table (a creation in a far slot with a hit in slot 0) keep the
// links, and every file call failing in turn leaves the file holding the old
// table or the new one, with nothing lost for the next save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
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

enum class Link { kSymbolic, kHard };

// Eleven counters: a creation lands in slot 11, in the second sector.
std::vector<std::pair<std::string, int32_t>> ElevenCounters() {
  std::vector<std::pair<std::string, int32_t>> slots = {{"HITS", 10}};
  for (int i = 1; i <= 10; ++i) slots.push_back({"F" + std::to_string(i), i});
  return slots;
}
const std::string kOld = Image(ElevenCounters());
std::string NewImage() {
  auto slots = ElevenCounters();
  slots[0].second += 1;
  slots.push_back({"NEW", 0});
  return Image(slots);
}

// The counters file behind a link: `Target()` is the file itself.
struct LinkedDrive {
  explicit LinkedDrive(Link link) {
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
  bool StillLinked(Link link) const {
    struct stat by_name, target;
    if (lstat(drive.CountersFile().c_str(), &by_name) != 0 || stat(Target().c_str(), &target) != 0) return false;
    if (link == Link::kSymbolic) return S_ISLNK(by_name.st_mode);
    return by_name.st_ino == target.st_ino && target.st_nlink == 2;
  }
  ScratchDrive drive;
};

class LinkedFileTest : public ::testing::TestWithParam<std::pair<Link, Op>> {
 protected:
  void SetUp() override { fake_now = 1000000000; }
  Link link() const { return GetParam().first; }
  Op op() const { return GetParam().second; }
};

// One save that changes slot 0 and slot 11, the nth call of op() failing
// (0: none); returns its result and how often op() ran.
std::pair<std::string, int> Save(LinkedDrive& d, Op op, int nth) {
  Site site(d.drive.dir());
  Process p(site.config);
  EXPECT_EQ(p.Count({"NEW", "C"}), "0");
  FileFaults faults;
  faults.Arm(op, nth);
  std::string result = p.Count({"HITS"});
  int calls = faults.calls(op);
  faults.Disarm();
  if (result != "0") {
    EXPECT_EQ(result, "4");
    EXPECT_EQ(p.h.Msgi(), "VOQCNT038W");
  }
  // Whatever failed, the next save makes the file whole with this process's
  // changes, counted once.
  EXPECT_EQ(p.Count({"HITS", "S"}), "0");
  EXPECT_EQ(ReadBytes(d.Target()), NewImage());
  return {result, calls};
}

TEST_P(LinkedFileTest, ASaveThroughALinkKeepsItAndIsWholeOrNothing) {
  int calls;
  {
    LinkedDrive d(link());
    auto [result, n] = Save(d, op(), 0);
    EXPECT_EQ(result, "0");
    EXPECT_TRUE(d.StillLinked(link()));
    calls = n;
  }
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE(std::string(OpName(op())) + " fails at call " + std::to_string(n));
    LinkedDrive d(link());
    Site site(d.drive.dir());
    Process p(site.config);
    EXPECT_EQ(p.Count({"NEW", "C"}), "0");
    {
      FileFaults faults;
      faults.Arm(op(), n);
      std::string result = p.Count({"HITS"});
      EXPECT_EQ(ReadBytes(d.Target()), result == "0" ? NewImage() : kOld);
      if (result != "0") {
        EXPECT_EQ(result, "4");
      }
    }
    EXPECT_EQ(p.Count({"HITS", "S"}), "0");
    EXPECT_EQ(ReadBytes(d.Target()), NewImage()) << "counted once";
    EXPECT_TRUE(d.StillLinked(link()));
    EXPECT_EQ(d.drive.VoqEntries(), std::vector<std::string>{"COUNTERS"});
    if (op() != Op::kUnlink) {
      EXPECT_EQ(std::system(("test \"$(ls '" + d.Elsewhere() + "')\" = COUNTERS").c_str()), 0)
          << "no temporary file left beside the target";
    }
  }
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
