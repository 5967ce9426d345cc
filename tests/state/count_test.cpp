// VOQCount in one process: arguments, actions, messages, the file it reads
// and writes, and the 61-second rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fault_sweep.h"
#include "tests/state/state_fixture.h"

namespace voq::state {
namespace {

using testing::Image;
using testing::Process;
using testing::ReadBytes;
using testing::Record;
using testing::ScratchDrive;
using testing::Site;
using testing::WriteBytes;
using voq::testing::fake_now;
using Arg = voq::testing::Harness::Arg;

// Not zero, so a last_save equal to kStart shows that a save took place, while zero is the value a
// CounterState starts with.
constexpr time_t kStart = 1000000000;

// The leading :: is needed for the gtest names: inside voq::state a plain testing means the
// project's own voq::state::testing.
class CountTest : public ::testing::Test {
 protected:
  // The fake clock is shared by the tests and moved forward by many of them, so it is set back
  // before each one.
  void SetUp() override { fake_now = kStart; }
  // The order of these three members matters. Members are initialised in the order of declaration,
  // and site needs the directory of drive as p needs the config of site.
  ScratchDrive drive;
  Site site{drive.dir()};
  Process p{site.config};
};

// One call and what it must give.
struct Step {
  // An Arg may be std::nullopt, an argument left out, as well as an empty string; the scenarios
  // use both because each must be handled.
  std::vector<Arg> args;
  // For a successful read this is the counter's total, otherwise a return code: 0 done, 4 not
  // saved, 8 refused, 12 file unreadable. A total can look like a code, so msgi is what tells them
  // apart.
  const char* result;
  const char* msgi = nullptr;  // null: the message variables are not looked at
  const char* mtxt = nullptr;
  long advance = 0;  // seconds the clock moves before the call
};

// The steps run in order in one process, so each sees the table, pending changes and clock that
// the steps before it left.
struct Scenario {
  // Also becomes the test's name through ScenarioName, so it must be unique and made of characters
  // gtest accepts in a name, without spaces.
  const char* title;
  std::string file;  // the counters file before the first call; "<none>" for no file
  std::vector<Step> steps;
  // "<missing>" is the text ReadBytes gives for a file that is not there, so it is compared like
  // any other contents. A scenario that must end with an empty file cannot be written with this
  // field.
  std::string file_after;  // "<missing>" for no file; empty: not looked at
};

// Builds names at the limit of 64 characters: Name(64) is accepted, Name(65) is refused as if no
// name had been given.
std::string Name(size_t n, char c = 'A') { return std::string(n, c); }

// WithParamInterface adds the parameter without a second ::testing::Test base, since CountTest
// already brings one.
class CountScenarioTest : public CountTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(CountScenarioTest, GivesEachResultAndMessage) {
  const Scenario& s = GetParam();
  if (s.file != "<none>") WriteBytes(drive.CountersFile(), s.file);
  int n = 0;
  for (const Step& step : s.steps) {
    ++n;
    // Advances add up over the scenario. Two steps with an advance of 100 put the clock 200
    // seconds past kStart, each more than 60 seconds after the save before it.
    fake_now += step.advance;
    std::string got = p.Count(step.args);
    EXPECT_EQ(got, step.result) << "step " << n;
    if (step.msgi != nullptr) {
      EXPECT_EQ(p.h.Msgi(), step.msgi) << "step " << n;
    }
    if (step.mtxt != nullptr) {
      EXPECT_EQ(p.h.Mtxt(), step.mtxt) << "step " << n;
    }
    // Checked inside the loop, so the count must be back at zero after each call, refused ones
    // included, and a failure points to the call that caused it.
    EXPECT_EQ(p.h.pool.outstanding, 0);
  }
  if (!s.file_after.empty()) {
    EXPECT_EQ(ReadBytes(drive.CountersFile()), s.file_after);
  }
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) { return info.param.title; }

// A record is 72 bytes and a full file 64 of them, 4608 bytes, so 71 bytes is one short of a
// record and 144 is two records. A second argument may have 15 characters: "000000000000025" adds
// 25, while "0123456789012345", with 16, is too long. A total stops at 2147483647: 2147483600 plus
// 100 gives that and does not wrap. A file_after that lacks a change made by the steps shows that
// the change was not yet due to be saved.
const Scenario kScenarios[] = {
    {"CreateThenAddWritesSlotZero",
     "<none>",
     {{{"HITS"}, "8", "VOQCNT037E", "Counter HITS does not exist."},
      {{"HITS", "C"}, "0", "VOQVOQ000I", "OK!"},
      {{"HITS"}, "0", "VOQVOQ000I", "OK!"}},
     Image({{"HITS", 1}})},
    {"ACreatedCounterIsNotSavedByCreating", "<none>", {{{"hits", "Create"}, "0", "VOQVOQ000I"}}, "<missing>"},
    {"NamesMatchWhateverTheirCase",
     "<none>",
     {{{"hits", "c"}, "0", "VOQVOQ000I"},
      {{"HITS", "C"}, "8", "VOQCNT035E", "Counter HITS already exists."},
      {{"Hits", "5"}, "0", "VOQVOQ000I"},
      {{"hITS", "read"}, "5", "VOQVOQ000I", "OK!"}},
     Image({{"HITS", 5}})},
    {"ReadGivesTheSignedTotal",
     Image({{"A", 0}, {"B", -7}, {"C", 2147483647}}),
     {{{"a", "R"}, "0", "VOQVOQ000I"}, {{"b", "R"}, "-7", "VOQVOQ000I"}, {{"c", "r"}, "2147483647", "VOQVOQ000I"}},
     Image({{"A", 0}, {"B", -7}, {"C", 2147483647}})},
    {"EveryActionButCreateNeedsTheCounter",
     Image({{"OTHER", 3}}),
     {{{"x", "R"}, "8", "VOQCNT037E", "Counter X does not exist."},
      {{"x", "D"}, "8", "VOQCNT037E"},
      {{"x", "S"}, "8", "VOQCNT037E"},
      {{"x", "12"}, "8", "VOQCNT037E"},
      {{"x"}, "8", "VOQCNT037E"}},
     Image({{"OTHER", 3}})},
    {"ArgumentErrorsComeFirst",
     "short",
     {{{}, "8", "VOQCNT032E", "Counter name is required"},
      {{""}, "8", "VOQCNT032E"},
      {{std::nullopt, "R"}, "8", "VOQCNT032E"},
      {{"HITS", "0123456789012345"}, "8", "VOQCNT033E", "Second argument too long"},
      {{"HITS", "Createxxxxxxxxxx"}, "8", "VOQCNT033E"},
      {{"HITS", "-1"}, "8", "VOQCNT034E", "The second argument \"-\" is invalid"},
      {{"HITS", "+1"}, "8", "VOQCNT034E", "The second argument \"+\" is invalid"},
      {{"HITS", "xyz"}, "8", "VOQCNT034E", "The second argument \"X\" is invalid"},
      {{"HITS", "1 "}, "8", "VOQCNT034E", "The second argument \"1\" is invalid"},
      {{"HITS", "2147483648"}, "8", "VOQCNT034E", "The second argument \"2147483648\" is invalid"},
      {{"HITS", "999999999999999"}, "8", "VOQCNT034E", "The second argument \"999999999999999\" is invalid"},
      // Only now is the file read: it holds less than one record.
      {{"HITS", "R"}, "12", "VOQCNT031S"}},
     "short"},
    {"AnOmittedOrEmptyActionAddsOne",
     Image({{"HITS", 10}}),
     {{{"HITS", ""}, "0", "VOQVOQ000I"},
      {{"HITS", std::nullopt}, "0", "VOQVOQ000I", nullptr, 100},
      {{"HITS", "R", "x"}, "0", "VOQVOQ000I", nullptr, 100},
      {{"HITS", "R"}, "13", "VOQVOQ000I"}},
     Image({{"HITS", 13}})},
    {"DigitsAreAnIncrement",
     Image({{"HITS", 10}}),
     {{{"HITS", "000000000000025"}, "0", "VOQVOQ000I"},
      {{"HITS", "2147483647"}, "0", "VOQVOQ000I", nullptr, 61},
      {{"HITS", "R"}, "2147483647", "VOQVOQ000I"}},
     Image({{"HITS", 2147483647}})},
    {"ATotalStopsAtItsCeiling",
     Image({{"HITS", 2147483600}}),
     {{{"HITS", "100"}, "0", "VOQVOQ000I"}, {{"HITS", "R"}, "2147483647", "VOQVOQ000I"}},
     Image({{"HITS", 2147483647}})},
    {"DeletingFreesTheSlotForTheNextCreation",
     Image({{"A", 1}, {"B", 2}, {"C", 3}}),
     {{{"b", "D"}, "0", "VOQVOQ000I"},
      {{"b", "R"}, "8", "VOQCNT037E"},
      {{"new", "C"}, "0", "VOQVOQ000I"},
      {{"A", "S"}, "0", "VOQVOQ000I"}},
     Image({{"A", 1}, {"NEW", 0}, {"C", 3}})},
    {"TheSixtyFifthCounterFindsNoSlot",
     [] {
       // Fills all 64 slots with C0 to C63, so that creating C64 is refused until deleting C5
       // frees a slot.
       std::vector<std::pair<std::string, int32_t>> all;
       for (int i = 0; i < 64; ++i) all.push_back({"C" + std::to_string(i), i});
       return Image(all);
     }(),
     {{{"C64", "C"}, "8", "VOQCNT036E", "All counters are in use."},
      {{"C5", "D"}, "0", "VOQVOQ000I"},
      {{"C64", "C"}, "0", "VOQVOQ000I"},
      {{"C64", "R"}, "0", "VOQVOQ000I"}},
     ""},
    {"AFileOfOneRecordLoadsAsSlotZero",
     Record(42, "ONLY"),
     {{{"only", "R"}, "42", "VOQVOQ000I"}, {{"second", "C"}, "0", "VOQVOQ000I"}, {{"only", "S"}, "0", "VOQVOQ000I"}},
     Image({{"ONLY", 42}, {"SECOND", 0}})},
    {"ATrailingPartOfARecordIsIgnored",
     Record(1, "ONE") + Record(2, "TWO").substr(0, 71),
     {{{"one", "R"}, "1", "VOQVOQ000I"}, {{"two", "R"}, "8", "VOQCNT037E"}},
     ""},
    {"RecordsAfterTheSixtyFourthAreIgnored",
     Image({{"FIRST", 1}}) + Record(65, "EXTRA"),
     {{{"extra", "R"}, "8", "VOQCNT037E"}, {{"first", "S"}, "0", "VOQVOQ000I"}},
     Image({{"FIRST", 1}})},
    {"AnEmptyFileIsUnreadable",
     "",
     {{{"HITS", "C"}, "12", "VOQCNT031S"},
      // Not read again: the table stays empty, and creating still works.
      {{"HITS", "R"}, "8", "VOQCNT037E"},
      {{"HITS", "C"}, "0", "VOQVOQ000I"},
      {{"HITS"}, "0", "VOQVOQ000I"}},
     Image({{"HITS", 1}})},
    {"ReservedBytesAreWrittenBackAsRead",
     Record(5, "HITS", "xyz") + Record(0, "", "\1\2\3") + std::string(4608 - 144, '\0'),
     {{{"HITS"}, "0", "VOQVOQ000I"}, {{"more", "C"}, "0"}, {{"HITS", "S"}, "0"}},
     Record(6, "HITS", "xyz") + Record(0, "MORE", "\1\2\3") + std::string(4608 - 144, '\0')},
    {"ASixtyFourCharacterNameIsKept",
     "<none>",
     {{{Name(64, 'n'), "C"}, "0", "VOQVOQ000I"}, {{Name(64, 'N')}, "0", "VOQVOQ000I"}},
     Image({{Name(64, 'N'), 1}})},
    {"ALongerNameIsRefusedNotCut",
     Image({{Name(64), 7}}),
     {{{Name(65), "R"}, "8", "VOQCNT032E", "Counter name is required"},
      {{Name(65), "C"}, "8", "VOQCNT032E"},
      {{Name(65)}, "8", "VOQCNT032E"},
      {{Name(64), "R"}, "7", "VOQVOQ000I"}},
     Image({{Name(64), 7}})},
    {"ANameEndsAtItsFirstZeroByte",
     Image({{"AB", 4}}),
     {{{std::string("ab\0cd", 5), "R"}, "4", "VOQVOQ000I"},
      {{std::string("\0ab", 3), "C"}, "8", "VOQCNT032E"},
      {{"AB", std::string("R\0junk", 6)}, "4", "VOQVOQ000I"},
      {{"AB", std::string("\0", 1)}, "8", "VOQCNT034E", "The second argument \"\" is invalid"}},
     ""},
    {"ADamagedFileNeverMatchesPastItsField",
     std::string(4608, '\xff'),
     {{{"HITS", "R"}, "8", "VOQCNT037E"}, {{"HITS", "C"}, "8", "VOQCNT036E"}},
     std::string(4608, '\xff')},
};

INSTANTIATE_TEST_SUITE_P(Count, CountScenarioTest, ::testing::ValuesIn(kScenarios), ScenarioName);

TEST_F(CountTest, ArgumentErrorsLeaveTheFileUnread) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 1}}));
  EXPECT_EQ(p.Count({"HITS", "bad"}), "8");
  // The result alone would not show when the argument was checked; loaded still being false proves
  // the call ended before the file was read.
  EXPECT_FALSE(p.counters->loaded);
  EXPECT_EQ(p.Count({}), "8");
  EXPECT_FALSE(p.counters->loaded);
}

TEST_F(CountTest, MessageThirtyOneNamesThePathAsThePackageWritesIt) {
  // One byte less than a record, the longest file that still counts as unreadable.
  WriteBytes(drive.CountersFile(), std::string(71, 'x'));
  EXPECT_EQ(p.Count({"HITS", "R"}), "12");
  EXPECT_EQ(p.h.Msgi(), "VOQCNT031S");
  EXPECT_EQ(p.h.Mtxt(), "Unable to read " + drive.PackagePath() + " file");
  EXPECT_EQ(p.h.Retc(), "12");
}

TEST_F(CountTest, ThePathIsTakenFromTheDriveAtTheFirstCall) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 9}}));
  EXPECT_EQ(p.Count({"HITS", "R"}), "9");
  ScratchDrive other;
  // The drive changes after the first call has built the path. The size must match the text, 12
  // characters for "/nonexistent". The save that follows succeeds, which it could not do if the
  // path were built again from this drive.
  site.config.data_drive = const_cast<char*>("/nonexistent");
  site.config.data_drive_size = 12;
  EXPECT_EQ(p.Count({"HITS", "R"}), "9");
  EXPECT_EQ(p.Count({"HITS", "S"}), "0");
  EXPECT_EQ(std::string(p.counters->Path()), drive.PackagePath());
}

TEST_F(CountTest, TheDefaultDriveIsTheRootOfTheHost) {
  SiteConfig defaults;
  Process q(defaults);
  // The result is not looked at, since it depends on what the host has at that path. Reading is
  // chosen because it writes nothing there.
  q.Count({"HITS", "R"});
  EXPECT_EQ(std::string(q.counters->Path()), "C:\\VOQ\\COUNTERS");
}

TEST_F(CountTest, AMissingFolderIsNotCreatedAndTheSaveFails) {
  // Done before the first call, so the load finds no file and starts an empty table. Creating then
  // gives 0 because it does not save; the addition after it is the first call to write, and gives
  // 4.
  std::system(("rm -rf '" + drive.Voq() + "'").c_str());
  EXPECT_EQ(p.Count({"HITS", "C"}), "0");
  EXPECT_EQ(p.Count({"HITS"}), "4");
  EXPECT_EQ(p.h.Msgi(), "VOQCNT038W");
  EXPECT_EQ(p.h.Mtxt(), "I/O error while saving the Counters file");
  EXPECT_EQ(ReadBytes(drive.Voq()), "<missing>");
}

TEST_F(CountTest, ADirectoryWhereTheFileBelongsIsUnreadable) {
  mkdir(drive.CountersFile().c_str(), 0755);
  EXPECT_EQ(p.Count({"HITS", "C"}), "12");
  EXPECT_EQ(p.h.Msgi(), "VOQCNT031S");
  // The failed load is not tried again: the table counts as loaded and empty, so the same creation
  // now succeeds. The explicit save must still fail, as the directory is in the way.
  EXPECT_EQ(p.Count({"HITS", "C"}), "0");
  EXPECT_EQ(p.Count({"HITS", "S"}), "4");
}

TEST_F(CountTest, APipeWhereTheFileBelongsDoesNotHang) {
  // Opening a pipe for reading normally waits until some process opens it for writing. None does
  // here, so an ordinary open would stop the test for good instead of giving 12.
  mkfifo(drive.CountersFile().c_str(), 0644);
  EXPECT_EQ(p.Count({"HITS", "C"}), "12");
  EXPECT_EQ(p.Count({"HITS", "C"}), "0");
  EXPECT_EQ(p.Count({"HITS", "S"}), "4");
}

// The 61-second rule: the first addition in a process always saves; after
// that an addition saves only when more than 60 seconds have passed.
struct Timing {
  std::vector<long> advances;  // before each addition
  // Needs an entry for each one in advances, because the loop runs over advances and uses the same
  // index here.
  std::vector<int> file_totals;  // the total in the file after each
};

class SaveIntervalTest : public CountTest, public ::testing::WithParamInterface<Timing> {};

TEST_P(SaveIntervalTest, SavesWhenMoreThanSixtySecondsHavePassed) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 0}}));
  const Timing& t = GetParam();
  for (size_t i = 0; i < t.advances.size(); ++i) {
    // The times add up. With advances 0, 30 and 31 the additions come at 0, 30 and 61 seconds: the
    // first saves 1, the second stays in memory and the file still says 1, and the third is 61
    // seconds after the save and writes 3.
    fake_now += t.advances[i];
    EXPECT_EQ(p.Count({"HITS"}), "0");
    EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", t.file_totals[i]}})) << "addition " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Count, SaveIntervalTest,
                         ::testing::Values(Timing{{0, 10}, {1, 1}},          // ten seconds apart: one save
                                           Timing{{0, 60}, {1, 1}},          // 60 seconds is not enough
                                           Timing{{0, 61}, {1, 2}},          // 61 seconds is
                                           Timing{{0, 30, 31}, {1, 1, 3}},   // counted from the last save
                                           Timing{{0, -3600}, {1, 2}}));     // a clock set back saves

TEST_F(CountTest, AnIncrementOfZeroStillSavesWhenDue) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 4}}));
  // The first addition saves 5 and starts the interval. Creating NEW then changes the table but
  // not the file.
  EXPECT_EQ(p.Count({"HITS", "1"}), "0");
  EXPECT_EQ(p.Count({"new", "C"}), "0");
  fake_now += 61;
  // Adds nothing to HITS, yet being an addition it saves the whole table when due, which is how
  // NEW reaches the file.
  EXPECT_EQ(p.Count({"HITS", "0"}), "0");
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", 5}, {"NEW", 0}}));
}

TEST_F(CountTest, SaveRecordsTheTimeForTheNextAddition) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 0}}));
  EXPECT_EQ(p.Count({"HITS", "S"}), "0");
  fake_now += 30;
  // This is the process's first addition, but the explicit save 30 seconds earlier already started
  // the interval, so the hit stays in memory.
  EXPECT_EQ(p.Count({"HITS"}), "0");
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", 0}}));
  EXPECT_EQ(p.counters->last_save, kStart);
}

TEST_F(CountTest, AFailedSaveKeepsTheAdditionForTheNextTry) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 10}}));
  testing::FileFaults faults;
  // A hit changes four bytes in place; when that fails, the file is replaced
  // instead, and here that fails as well.
  faults.Arm(testing::Op::kWriteAt, 1);
  // Replacing the file ends in a rename, so failing it closes the second way to save and leaves
  // the old file as it was.
  testing::file_ops().rename = [](const char*, const char*) {
    errno = EIO;
    return -1;
  };
  // The 5 is added in memory before the save fails: the file keeps 10 while the table holds 15.
  EXPECT_EQ(p.Count({"HITS", "5"}), "4");
  EXPECT_EQ(p.h.Msgi(), "VOQCNT038W");
  EXPECT_EQ(p.h.Retc(), "4");
  // A failed save must not record the time, or the next addition would wait out the interval
  // before trying again.
  EXPECT_EQ(p.counters->last_save, 0);
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", 10}}));
  faults.Disarm();
  // The table of file calls is shared, so a replacement left in it would make later saves fail
  // too.
  testing::file_ops().rename = testing::real_file_ops().rename;
  fake_now += 5;  // no save has succeeded, so the next addition tries again at once
  EXPECT_EQ(p.Count({"HITS", "R"}), "15");
  // Adds 1 to the 15 kept in memory, so this one save carries both additions and the file goes
  // from 10 to 16.
  EXPECT_EQ(p.Count({"HITS"}), "0");
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", 16}}));
  EXPECT_EQ(p.counters->last_save, kStart + 5);
}

TEST_F(CountTest, NoTemporaryFileIsLeftBehind) {
  EXPECT_EQ(p.Count({"HITS", "C"}), "0");
  EXPECT_EQ(p.Count({"HITS"}), "0");
  EXPECT_EQ(p.Count({"HITS", "S"}), "0");
  EXPECT_EQ(drive.VoqEntries(), std::vector<std::string>{"COUNTERS"});
}

TEST_F(CountTest, AReplacementKeepsThePermissionsOfTheFile) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 1}}));
  chmod(drive.CountersFile().c_str(), 0640);
  EXPECT_EQ(p.Count({"HITS"}), "0");
  struct stat info;
  ASSERT_EQ(stat(drive.CountersFile().c_str(), &info), 0);
  // st_mode holds the file type as well, so it is masked down to the permission bits before
  // comparing.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(CountTest, AFileNamedInAnotherCaseIsUsed) {
  WriteBytes(drive.Voq() + "/counters", Image({{"HITS", 3}}));
  EXPECT_EQ(p.Count({"HITS"}), "0");
  EXPECT_EQ(ReadBytes(drive.Voq() + "/counters"), Image({{"HITS", 4}}));
  // One entry shows that the save went to the file found under the lower-case name and made no
  // second one in upper case.
  EXPECT_EQ(drive.VoqEntries(), std::vector<std::string>{"counters"});
}

TEST_F(CountTest, RunsOutOfMemoryOnlyInItsMessages) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 1}}));
  std::vector<std::string> results;
  voq::testing::SweepAllocations<Process>(
      [&](Process& q) {
        // None of these calls writes the file: creating does not save, and the others read or are
        // refused. Each run of the sweep therefore starts from the same HITS of 1.
        results = {q.Count({"HITS", "C"}), q.Count({"NEW", "C"}), q.Count({"HITS", "R"}), q.Count({"bad", "?"})};
      },
      [&](Process&, const voq::testing::FaultRun&) {
        // The codes must be the same whichever allocation fails: name exists, created, total 1,
        // bad action. Message texts are left out of the comparison, as they are what may suffer.
        EXPECT_EQ(results, (std::vector<std::string>{"8", "0", "1", "8"}));
      },
      voq::testing::Failing::kOnceAndFromThenOn, site.config);
}

// A request's first hit, due to be saved, opens and locks the file once:
// read and rewritten under the one exclusive lock.
TEST_F(CountTest, AHitIsOneOpenAndOneLockOfTheFile) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 41}}));
  testing::FileFaults faults;
  // Call 0 makes no call fail, as calls are numbered from 1; the object is used here for its
  // counts, which it also keeps for operations that were not armed.
  faults.Arm(testing::Op::kOpen, 0);
  EXPECT_EQ(p.Count({"HITS"}), "0");
  EXPECT_EQ(faults.calls(testing::Op::kOpen), 1);
  EXPECT_EQ(faults.calls(testing::Op::kLock), 1);
  EXPECT_EQ(p.Count({"HITS", "R"}), "42");
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", 42}}));
  EXPECT_EQ(p.counters->last_save, kStart);
  EXPECT_FALSE(HasPendingChanges(*p.counters));
}

// The first call's other outcomes in that one cycle are those of a load and
// then an addition: no counter of the name, no file, a file too short.
TEST_F(CountTest, AHitInOneCycleAnswersAsALoadAndAnAdditionDo) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 1}}));
  EXPECT_EQ(p.Count({"OTHER"}), "8");
  EXPECT_EQ(p.h.Msgi(), "VOQCNT037E");
  EXPECT_EQ(p.Count({"HITS", "R"}), "1");

  // A new process and drive for each outcome, because the single cycle belongs to a process's
  // first call; p has already loaded its table.
  testing::DriveAndProcess none;
  EXPECT_EQ(none.p.Count({"HITS"}), "8");
  EXPECT_EQ(none.p.h.Msgi(), "VOQCNT037E");
  EXPECT_EQ(ReadBytes(none.drive.CountersFile()), "<missing>");

  testing::DriveAndProcess short_file;
  WriteBytes(short_file.drive.CountersFile(), std::string(71, 'x'));
  EXPECT_EQ(short_file.p.Count({"HITS"}), "12");
  EXPECT_EQ(short_file.p.h.Msgi(), "VOQCNT031S");
  EXPECT_EQ(ReadBytes(short_file.drive.CountersFile()), std::string(71, 'x'));
}

// A file this process may read but not write is read, and the hit it cannot
// save is kept, as before: the one cycle needs the file opened for writing.
TEST_F(CountTest, AFileThatCannotBeWrittenIsStillRead) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 7}}));
  // As a file of mode 0444 is to any user but root.
  testing::file_ops().open = [](const char* path, int flags, mode_t mode) {
    // The access mode is a field and not a single flag, and O_RDONLY is commonly zero, so the bits
    // are masked out and compared as a whole.
    if ((flags & O_ACCMODE) != O_RDONLY) {
      errno = EACCES;
      return -1;
    }
    return testing::real_file_ops().open(path, flags, mode);
  };
  EXPECT_EQ(p.Count({"HITS"}), "4");
  EXPECT_EQ(p.h.Msgi(), "VOQCNT038W");
  // The 8 is the total, not a return code: 7 read from the file plus the hit kept in memory. The
  // file itself still says 7.
  EXPECT_EQ(p.Count({"HITS", "R"}), "8");
  testing::file_ops().open = testing::real_file_ops().open;
  EXPECT_EQ(ReadBytes(drive.CountersFile()), Image({{"HITS", 7}}));
}

// The next request of a long-lived process starts as a new process does,
// whatever the one before it left: the table is read again and nothing of
// its pending changes or its path is kept.
TEST_F(CountTest, AForgottenStateIsAFreshProcesssState) {
  WriteBytes(drive.CountersFile(), Image({{"HITS", 3}}));
  EXPECT_EQ(p.Count({"HITS"}), "0");
  // Created after the save of the first hit, so it is still pending when the state is forgotten.
  EXPECT_EQ(p.Count({"NEW", "C"}), "0");
  ForgetCounters(*p.counters);
  EXPECT_FALSE(p.counters->loaded);
  EXPECT_FALSE(HasPendingChanges(*p.counters));
  EXPECT_EQ(p.counters->last_save, 0);
  EXPECT_EQ(p.counters->path_size, 0u);
  // The earlier hit left 4 in the file. Writing 9 makes the two sources differ, so reading 9
  // proves the table came from the file and not from memory.
  WriteBytes(drive.CountersFile(), Image({{"HITS", 9}}));
  EXPECT_EQ(p.Count({"NEW", "R"}), "8");  // the creation was never saved
  EXPECT_EQ(p.h.Msgi(), "VOQCNT037E");
  EXPECT_EQ(p.Count({"HITS", "R"}), "9");
}

TEST(CounterStateTest, IsReadyWithoutAConstructorRunning) {
  // Both checks are made at compile time: the state can be a global that is ready before any code
  // runs and needs no work at exit. A member with a constructor that cannot run at compile time,
  // or with a destructor of its own, would stop the build here.
  static_assert(std::is_trivially_destructible_v<CounterState>);
  constexpr CounterState initial{};
  static_assert(!initial.loaded && initial.last_save == 0 && initial.path_size == 0);
}

}  // namespace
}  // namespace voq::state
