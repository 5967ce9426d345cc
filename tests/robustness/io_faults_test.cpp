// File system calls failing one at a time, at every call a function makes:
// a page file, the counters file and the swap control block. Each failure
// ends in the function's own message, or in none where nothing is lost; no
// file is left open, and no counter the file holds is ever lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/functions.h"
#include "platform/page_file.h"
#include "state/functions.h"
#include "tests/fakes/fault_sweep.h"
#include "tests/fakes/open_descriptors.h"
#include "tests/state/state_fixture.h"

namespace voq {
namespace {

using testing::OpenDescriptors;
using state::testing::DriveAndProcess;
using state::testing::FileFaults;
using state::testing::Image;
using state::testing::Op;
using state::testing::OpName;
using state::testing::ReadBytes;
using state::testing::ScratchDrive;
using state::testing::Site;
using state::testing::WriteBytes;
using testing::FaultRun;
using testing::Harness;
using testing::SweepFileOps;

std::string ParamName(const ::testing::TestParamInfo<Op>& info) {
  std::string name = OpName(info.param);
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

// --- Page files

// A page of several blocks, so that a read can fail between its lines.
std::string PageText() {
  std::string text;
  for (int i = 1; i <= 3000; ++i) text += "line " + std::to_string(i) + " of <&v>\n";
  return text;
}

class PageFaults : public ::testing::TestWithParam<Op> {
 protected:
  void SetUp() override {
    root_ = drive_.dir() + "\\";
    site_.document_root = root_.data();
    site_.document_root_size = root_.size();
    WriteBytes(drive_.dir() + "/PAGE.HTML", PageText());
    descriptors_ = OpenDescriptors();
  }
  void TearDown() override { EXPECT_EQ(OpenDescriptors(), descriptors_) << "the page ends closed"; }

  // One call, to standard output or into a stem.
  std::string Out(Harness& h, bool to_stem) {
    h.pool.Set("V", "x");
    h.pool.Set("VOQ_OUT.9999", "old");
    std::vector<Harness::Arg> args = {"page.html"};
    if (to_stem) args.push_back("=");
    return h.Run([this](Call& c) { output::VoqOut(c, site_); }, args);
  }

  ScratchDrive drive_;
  std::string root_;
  SiteConfig site_;
  int descriptors_ = 0;
};

TEST_P(PageFaults, EndInMessageFiveOrLoseNothing) {
  std::string whole;  // the page as an untroubled call writes it
  {
    Harness h;
    EXPECT_EQ(Out(h, false), "0");
    whole = h.out.text();
  }
  const std::string message = "Unable to open " + root_ + "PAGE.HTML.";
  for (bool to_stem : {false, true}) {
    SCOPED_TRACE(to_stem ? "into a stem" : "to standard output");
    SweepFileOps(
        GetParam(), [&](Harness& h) { Out(h, to_stem); },
        [&](Harness& h, const FaultRun& fault) {
          std::string_view result = h.result.text();
          std::string lines = to_stem ? std::string() : h.out.text();
          if (!fault.hit() || GetParam() == Op::kClose || GetParam() == Op::kStat) {
            // A read-only file that fails to close has lost nothing; a failed
            // look at a path only sends the name to be matched in its directory.
            EXPECT_EQ(result, "0");
            EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
            if (to_stem) {
              EXPECT_EQ(h.pool.Get("VOQ_OUT.0"), "3000");
              EXPECT_EQ(h.pool.Get("VOQ_OUT.3000"), "line 3000 of x");
            } else {
              EXPECT_EQ(lines, whole);
            }
            return;
          }
          EXPECT_EQ(result, "8");
          EXPECT_EQ(h.Msgi(), "VOQOUT005E");
          EXPECT_EQ(h.Mtxt(), message);
          if (GetParam() == Op::kRead) {
            // The lines read before the failure are out; a stem gets none.
            EXPECT_EQ(whole.compare(0, lines.size(), lines), 0);
            EXPECT_TRUE(lines.empty() || lines.back() == '\n');
            EXPECT_EQ(h.out.flushes, 1);
            if (to_stem) {
              EXPECT_TRUE(h.pool.WithPrefix("VOQ_OUT.").empty()) << "the stem was dropped and stays empty";
            }
          } else {
            // Failing to open, or to learn what was opened, is failing to open:
            // nothing is written or flushed and the stem is not touched.
            EXPECT_EQ(lines, "");
            EXPECT_EQ(h.out.flushes, 0);
            EXPECT_EQ(h.pool.Get("VOQ_OUT.9999"), "old");
          }
        });
  }
}

INSTANTIATE_TEST_SUITE_P(EachCall, PageFaults,
                         ::testing::Values(Op::kOpen, Op::kFstat, Op::kRead, Op::kClose, Op::kStat), ParamName);

// A reader that goes on asking after a failed read gets no more lines: what
// the block still held is part of a line the failure cut short.
int page_reads = 0;

TEST(PageFileFaults, AfterAFailedReadNoLineFollows) {
  ScratchDrive drive;
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "line\n";
  WriteBytes(drive.dir() + "/PAGE.HTML", text);
  // Reads of 128 bytes, the second failing: the first ends inside a line.
  page_reads = 0;
  platform::file_ops().read = [](int fd, void* buffer, size_t size) -> long {
    if (++page_reads == 2) {
      errno = EIO;
      return -1;
    }
    return platform::real_file_ops().read(fd, buffer, size < 128 ? size : 128);
  };
  {
    platform::PageFile page;
    ASSERT_TRUE(page.Open(drive.dir() + "/PAGE.HTML"));
    std::string_view line;
    int lines = 0;
    while (page.ReadLine(&line)) {
      EXPECT_EQ(line, "line");
      ++lines;
    }
    EXPECT_EQ(lines, 25) << "the whole lines of the first 128 bytes";
    EXPECT_TRUE(page.failed());
    EXPECT_FALSE(page.ReadLine(&line)) << "not the 3 characters of the cut line";
    EXPECT_EQ(page_reads, 2);
  }
  platform::file_ops() = platform::real_file_ops();
}

// --- The counters file

class CounterFaults : public ::testing::TestWithParam<Op> {
 protected:
  void SetUp() override { testing::fake_now = 1000000000; }
};

const std::string kOld = Image({{"HITS", 10}, {"OTHER", 1}});

// A load that fails leaves this process's table empty, but the next save
// finds the file's counters and adds its own changes to them.
// One run: the process, and the descriptors it held before the call under test.
struct CounterRun : DriveAndProcess {
  int descriptors = 0;
};

TEST_P(CounterFaults, AFailedLoadCostsTheFileNoCounterAtTheNextSave) {
  SweepFileOps<CounterRun>(
      GetParam(),
      [](CounterRun& s, FaultRun& fault) {
        WriteBytes(s.drive.CountersFile(), kOld);
        s.descriptors = OpenDescriptors();
        s.result = fault.Faulted([&] { return s.p.Count({"HITS", "R"}); });
      },
      [](CounterRun& s, const FaultRun&) {
        if (s.result == "12") {
          EXPECT_EQ(s.p.h.Mtxt(), "Unable to read " + s.drive.PackagePath() + " file");
        }
        EXPECT_EQ(OpenDescriptors(), s.descriptors);
        EXPECT_EQ(ReadBytes(s.drive.CountersFile()), kOld);
        EXPECT_EQ(s.p.Count({"NEW", "C"}), "0");
        EXPECT_EQ(s.p.Count({"NEW", "5"}), "0");
        EXPECT_EQ(ReadBytes(s.drive.CountersFile()), Image({{"HITS", 10}, {"OTHER", 1}, {"NEW", 5}}));
        EXPECT_EQ(s.p.Count({"HITS", "R"}), "10") << "the save brought the file's counters in";
      });
}

// Every call of a save failing in turn: message 38 with its text, the file
// as it was, nothing left open; the change is saved by the next try.
TEST_P(CounterFaults, AFailedSaveIsMessageThirtyEightAndTriedAgain) {
  SweepFileOps<CounterRun>(
      GetParam(),
      [](CounterRun& s, FaultRun& fault) {
        WriteBytes(s.drive.CountersFile(), kOld);
        EXPECT_EQ(s.p.Count({"HITS", "R"}), "10");
        EXPECT_EQ(s.p.Count({"OTHER", "D"}), "0");
        s.descriptors = OpenDescriptors();
        s.result = fault.Faulted([&] { return s.p.Count({"HITS", "S"}); });
      },
      [](CounterRun& s, const FaultRun&) {
        EXPECT_EQ(OpenDescriptors(), s.descriptors);
        if (s.result == "4") {
          EXPECT_EQ(s.p.h.Msgi(), "VOQCNT038W");
          EXPECT_EQ(s.p.h.Mtxt(), "I/O error while saving the Counters file");
          EXPECT_EQ(ReadBytes(s.drive.CountersFile()), kOld);
          EXPECT_EQ(s.p.Count({"HITS", "S"}), "0");
        } else {
          EXPECT_EQ(s.result, "0");
        }
        EXPECT_EQ(ReadBytes(s.drive.CountersFile()), Image({{"HITS", 10}}));
      });
}

INSTANTIATE_TEST_SUITE_P(EachCall, CounterFaults, ::testing::ValuesIn(state::testing::kEveryOp), ParamName);

// --- The swap control block

struct SwapCase {
  Op op;
  const char* result;
  const char* msgi;  // "before": no message is set
};

void PrintTo(const SwapCase& c, std::ostream* out) { *out << OpName(c.op); }
std::string SwapCaseName(const ::testing::TestParamInfo<SwapCase>& info) { return OpName(info.param.op); }

class SwapFaults : public ::testing::TestWithParam<SwapCase> {};

// A block that cannot be opened is not reported; one whose size or contents
// cannot be read is message 11, never a want of memory.
TEST_P(SwapFaults, EndInTheirMessage) {
  const SwapCase& c = GetParam();
  ScratchDrive drive;
  Site site(drive.dir());
  mkdir((drive.Voq() + "/SWAP").c_str(), 0755);
  WriteBytes(drive.Voq() + "/SWAP/SCB", std::string(100, 's'));
  Harness h;
  h.pool.Set("VOQ_MSGI", "before");
  int descriptors = OpenDescriptors();
  std::string result;
  {
    FileFaults faults;
    faults.Arm(c.op, 1);
    result = h.Run([&site](Call& call) { state::VoqSwapCreate(call, site.config); });
    EXPECT_TRUE(faults.fired());
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(h.Msgi(), c.msgi);
  if (std::string(c.msgi) == "VOQSAV011S") {
    EXPECT_EQ(h.Mtxt(), "Unable to open the " + drive.dir() + "\\VOQ\\SWAP\\SCB file.");
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EachCall, SwapFaults, ::testing::Values(
  SwapCase{ Op::kOpen,  "",   "before"     },
  SwapCase{ Op::kFstat, "12", "VOQSAV011S" },
  SwapCase{ Op::kRead,  "12", "VOQSAV011S" },
  SwapCase{ Op::kClose, "",   "before"     }
), SwapCaseName);
// clang-format on

}  // namespace
}  // namespace voq
