#include "platform/locked_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_ops.h"

namespace voq::platform {
namespace {

class LockedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/voq-lock-XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/DATA";
  }
  void TearDown() override {
    file_ops() = real_file_ops();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string Contents() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Read(LockedFile& f) {
    char buffer[64];
    long n = f.ReadAll(buffer, sizeof buffer);
    return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
  }
  // The lock type that a conflicting request of `type` from another process
  // meets, or F_UNLCK when it meets none.
  short LockSeenByAnotherProcess(short type) {
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
      int fd = open(path_.c_str(), O_RDWR);
      struct flock probe = {};
      probe.l_type = type;
      probe.l_whence = SEEK_SET;
      fcntl(fd, F_GETLK, &probe);
      short seen = probe.l_type;
      (void)!write(report[1], &seen, sizeof seen);
      _exit(0);
    }
    short seen = -1;
    EXPECT_EQ(read(report[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    waitpid(child, nullptr, 0);
    close(report[0]);
    close(report[1]);
    return seen;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(LockedFileTest, ReadersShareAndAWriterExcludes) {
  Write(path_, "abc");
  {
    LockedFile reader;
    ASSERT_EQ(reader.OpenShared(path_), LockedFile::kDone);
    EXPECT_EQ(LockSeenByAnotherProcess(F_RDLCK), F_UNLCK);
    EXPECT_EQ(LockSeenByAnotherProcess(F_WRLCK), F_RDLCK);
    EXPECT_EQ(Read(reader), "abc");
  }
  {
    LockedFile writer;
    ASSERT_EQ(writer.OpenExclusive(path_), LockedFile::kDone);
    EXPECT_EQ(LockSeenByAnotherProcess(F_RDLCK), F_WRLCK);
  }
  EXPECT_EQ(LockSeenByAnotherProcess(F_WRLCK), F_UNLCK) << "closing releases the lock";
}

TEST_F(LockedFileTest, AMissingFileReadsAsEmptyAndHoldsNothing) {
  LockedFile f;
  EXPECT_EQ(f.OpenShared(path_), LockedFile::kMissing);
  EXPECT_EQ(f.OpenExclusive(path_), LockedFile::kMissing);
  EXPECT_EQ(Read(f), "");
  EXPECT_EQ(f.OpenShared(dir_ + "/NO/SUCH/DIR/FILE"), LockedFile::kMissing);
}

// While this process waits for its lock, another one replaces the file.
std::string* replacement_source = nullptr;
std::string* replacement_target = nullptr;
int lock_calls = 0;
int LockAfterReplacement(int fd, int command, struct flock* region) {
  if (lock_calls++ == 0) std::rename(replacement_source->c_str(), replacement_target->c_str());
  return real_file_ops().lock(fd, command, region);
}

TEST_F(LockedFileTest, AFileReplacedWhileWaitingForTheLockIsOpenedAgain) {
  Write(path_, "old");
  std::string newer = dir_ + "/DATA.other";
  Write(newer, "new");
  replacement_source = &newer;
  replacement_target = &path_;
  lock_calls = 0;
  file_ops().lock = LockAfterReplacement;
  for (bool exclusive : {false, true}) {
    if (exclusive) {
      Write(newer, "newest");
      lock_calls = 0;
    }
    LockedFile f;
    ASSERT_EQ(exclusive ? f.OpenExclusive(path_) : f.OpenShared(path_), LockedFile::kDone);
    EXPECT_EQ(lock_calls, 2);
    EXPECT_EQ(Read(f), exclusive ? "newest" : "new");
  }
}

TEST_F(LockedFileTest, ReplaceSwapsTheWholeFileAndLeavesNothingBehind) {
  Write(path_, "old contents");
  chmod(path_.c_str(), 0640);
  LockedFile f;
  ASSERT_EQ(f.OpenExclusive(path_), LockedFile::kDone);
  EXPECT_EQ(f.Replace("fresh", 5), LockedFile::kDone);
  f.Close();
  EXPECT_EQ(Contents(), "fresh");
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(std::system(("test \"$(ls '" + dir_ + "')\" = DATA").c_str()), 0);
}

TEST_F(LockedFileTest, ATemporaryFileLeftByADeadProcessOfTheSameIdIsReplaced) {
  Write(path_, "old");
  Write(path_ + "." + std::to_string(getpid()) + ".new", "stale");
  LockedFile f;
  ASSERT_EQ(f.OpenExclusive(path_), LockedFile::kDone);
  EXPECT_EQ(f.Replace("new", 3), LockedFile::kDone);
  EXPECT_EQ(Contents(), "new");
  EXPECT_EQ(std::system(("test \"$(ls '" + dir_ + "')\" = DATA").c_str()), 0);
}

TEST_F(LockedFileTest, AMissingFileIsCreatedOnlyWhileItIsStillMissing) {
  LockedFile f;
  ASSERT_EQ(f.OpenExclusive(path_), LockedFile::kMissing);
  Write(path_, "theirs");  // another process got there first
  EXPECT_EQ(f.Replace("mine", 4), LockedFile::kRaced);
  EXPECT_EQ(Contents(), "theirs");
  ASSERT_EQ(f.OpenExclusive(dir_ + "/OTHER"), LockedFile::kMissing);
  EXPECT_EQ(f.Replace("mine", 4), LockedFile::kDone);
  EXPECT_EQ(std::system(("test \"$(ls '" + dir_ + "' | tr '\\n' ' ')\" = 'DATA OTHER '").c_str()), 0);
}

int NoHardLinks(const char*, const char*) {
  errno = EPERM;
  return -1;
}

TEST_F(LockedFileTest, AFileSystemWithoutHardLinksStillGetsItsFile) {
  file_ops().link = NoHardLinks;
  LockedFile f;
  ASSERT_EQ(f.OpenExclusive(path_), LockedFile::kMissing);
  EXPECT_EQ(f.Replace("mine", 4), LockedFile::kDone);
  EXPECT_EQ(Contents(), "mine");
}

TEST_F(LockedFileTest, APipeOrADirectoryIsNoDataFile) {
  mkfifo(path_.c_str(), 0644);
  LockedFile f;
  EXPECT_EQ(f.OpenShared(path_), LockedFile::kFailed);
  EXPECT_EQ(f.OpenExclusive(path_), LockedFile::kFailed);
  EXPECT_EQ(f.OpenShared(dir_), LockedFile::kFailed);
  EXPECT_EQ(f.Replace("x", 1), LockedFile::kFailed) << "nothing is open";
}

TEST_F(LockedFileTest, ReplaceWithoutAnOpenFailsAndTouchesNothing) {
  Write(path_, "old");
  LockedFile f;
  EXPECT_EQ(f.Replace("x", 1), LockedFile::kFailed);
  EXPECT_EQ(Contents(), "old");
}

}  // namespace
}  // namespace voq::platform
