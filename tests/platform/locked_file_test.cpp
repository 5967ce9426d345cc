#include "platform/locked_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "tests/fakes/lock_holder.h"

namespace voq::platform {
namespace {

using voq::testing::LockHolder;

constexpr long kWait = 5000;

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

struct stat StatOf(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// Runs `body` in a child process with the given user, group, supplementary
// groups and a umask of 022, as a web server's CGI program would run; its
// result is the child's exit status. Skips the test where this process may
// not change its user.
struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};
constexpr int kCannotSwitch = 77;
int RunAs(const User& user, const std::function<bool()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(user.groups.size(), user.groups.data()) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
        setresuid(user.uid, user.uid, user.uid) != 0)
      _exit(kCannotSwitch);
    umask(022);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
#define RUN_AS(user, body)                                                              \
  do {                                                                                  \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";            \
    int status_ = RunAs(user, body);                                                    \
    if (status_ == kCannotSwitch) GTEST_SKIP() << "this machine does not let root change its user"; \
    ASSERT_EQ(status_, 0) << "the save as uid " << (user).uid;                          \
  } while (0)

// Two web servers' users, 1 and 2 (daemon and bin on most systems), share
// the file through a group of their own.
constexpr gid_t kShared = 4242;
const User kFirst = {1, 1, {kShared}};
const User kSecond = {2, 2, {kShared}};

bool SaveAs(const std::string& path, const std::string& contents) {
  LockedFile f;
  return f.OpenExclusive(path, kWait) == LockedFile::kDone && f.Replace(contents.data(), contents.size()) == LockedFile::kDone;
}

TEST_F(LockedFileTest, ReadersShareAndAWriterExcludes) {
  Write(path_, "abc");
  {
    LockedFile reader;
    ASSERT_EQ(reader.OpenShared(path_, kWait), LockedFile::kDone);
    EXPECT_EQ(LockSeenByAnotherProcess(F_RDLCK), F_UNLCK);
    EXPECT_EQ(LockSeenByAnotherProcess(F_WRLCK), F_RDLCK);
    EXPECT_EQ(Read(reader), "abc");
  }
  {
    LockedFile writer;
    ASSERT_EQ(writer.OpenExclusive(path_, kWait), LockedFile::kDone);
    EXPECT_EQ(LockSeenByAnotherProcess(F_RDLCK), F_WRLCK);
  }
  EXPECT_EQ(LockSeenByAnotherProcess(F_WRLCK), F_UNLCK) << "closing releases the lock";
}

TEST_F(LockedFileTest, AMissingFileReadsAsEmptyAndHoldsNothing) {
  LockedFile f;
  EXPECT_EQ(f.OpenShared(path_, kWait), LockedFile::kMissing);
  EXPECT_EQ(f.OpenExclusive(path_, kWait), LockedFile::kMissing);
  EXPECT_EQ(Read(f), "");
  EXPECT_EQ(f.OpenShared(dir_ + "/NO/SUCH/DIR/FILE", kWait), LockedFile::kMissing);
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
    ASSERT_EQ(exclusive ? f.OpenExclusive(path_, kWait) : f.OpenShared(path_, kWait), LockedFile::kDone);
    EXPECT_EQ(lock_calls, 2);
    EXPECT_EQ(Read(f), exclusive ? "newest" : "new");
  }
}

TEST_F(LockedFileTest, ReplaceSwapsTheWholeFileAndLeavesNothingBehind) {
  Write(path_, "old contents");
  chmod(path_.c_str(), 0640);
  LockedFile f;
  ASSERT_EQ(f.OpenExclusive(path_, kWait), LockedFile::kDone);
  EXPECT_EQ(f.Replace("fresh", 5), LockedFile::kDone);
  f.Close();
  EXPECT_EQ(Contents(), "fresh");
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(std::system(("test \"$(ls '" + dir_ + "')\" = DATA").c_str()), 0);
}

// The site's setup: the file belongs to one web server's user and the
// group that both share, mode 664. A save by the other user (its umask 022)
// leaves the mode and the group as they were, so the first user's saves still
// succeed. The owner becomes the saving user: only root may give a file away.
TEST_F(LockedFileTest, AReplacementByAnotherUserOfTheGroupKeepsModeAndGroup) {
  chown(dir_.c_str(), 0, kShared);
  chmod(dir_.c_str(), 02775);
  Write(path_, "first");
  chown(path_.c_str(), kFirst.uid, kShared);
  chmod(path_.c_str(), 0664);
  std::string path = path_;
  RUN_AS(kSecond, [path] { return SaveAs(path, "second"); });
  struct stat info = StatOf(path_);
  EXPECT_EQ(Contents(), "second");
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_EQ(info.st_gid, kShared);
  EXPECT_EQ(info.st_uid, kSecond.uid);
  RUN_AS(kFirst, [path] { return SaveAs(path, "first again"); });
  EXPECT_EQ(Contents(), "first again");
  EXPECT_EQ(StatOf(path_).st_mode & 07777, 0664u);
  EXPECT_EQ(StatOf(path_).st_gid, kShared);
}

// Root, which may set any owner, keeps both; and the mode whatever its umask.
TEST_F(LockedFileTest, AReplacementByRootKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Write(path_, "old");
  chown(path_.c_str(), kFirst.uid, kShared);
  chmod(path_.c_str(), 0664);
  mode_t was = umask(077);
  EXPECT_TRUE(SaveAs(path_, "new"));
  umask(was);
  struct stat info = StatOf(path_);
  EXPECT_EQ(Contents(), "new");
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_EQ(info.st_uid, kFirst.uid);
  EXPECT_EQ(info.st_gid, kShared);
}

// The file's owner that is no member of the file's group cannot give a new
// file that group, and a new file of its own group would lock the group out:
// the file is rewritten in place instead, the same file for everyone.
TEST_F(LockedFileTest, AGroupTheSaverIsNotInMakesItRewriteInPlace) {
  chmod(dir_.c_str(), 0777);
  Write(path_, "a longer old table");
  chown(path_.c_str(), kFirst.uid, kShared);
  chmod(path_.c_str(), 0664);
  ino_t inode = StatOf(path_).st_ino;
  std::string path = path_;
  User outsider = {kFirst.uid, kFirst.gid, {}};
  RUN_AS(outsider, [path] { return SaveAs(path, "new"); });
  struct stat info = StatOf(path_);
  EXPECT_EQ(Contents(), "new") << "the rest of the longer file is cut off";
  EXPECT_EQ(info.st_ino, inode);
  EXPECT_EQ(info.st_gid, kShared);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_EQ(std::system(("test \"$(ls '" + dir_ + "')\" = DATA").c_str()), 0);
}

// A counters file kept elsewhere behind a symbolic link (relative, absolute,
// or a chain of them): the file it leads to is replaced, in its own
// directory, and the links stay links.
TEST_F(LockedFileTest, ASymbolicLinkIsFollowedAndStays) {
  mkdir((dir_ + "/volume").c_str(), 0755);
  std::string target = dir_ + "/volume/DATA";
  Write(target, "old");
  struct Case {
    std::string link;
    std::string leads_to;
  };
  symlink((dir_ + "/volume/DATA").c_str(), (dir_ + "/ABSOLUTE").c_str());
  const Case cases[] = {{"DATA", "volume/DATA"}, {"DATA", dir_ + "/volume/DATA"}, {"DATA", "ABSOLUTE"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leads_to);
    unlink(path_.c_str());
    ASSERT_EQ(symlink(c.leads_to.c_str(), path_.c_str()), 0);
    std::string contents = "new " + std::to_string(++n);
    EXPECT_TRUE(SaveAs(path_, contents));
    struct stat link;
    ASSERT_EQ(lstat(path_.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(Contents(), contents);
    EXPECT_EQ(std::system(("test \"$(ls '" + dir_ + "/volume')\" = DATA").c_str()), 0);
  }
  // A link to a file that does not exist yet: the first save creates it.
  unlink(target.c_str());
  LockedFile f;
  ASSERT_EQ(f.OpenExclusive(path_, kWait), LockedFile::kMissing);
  EXPECT_EQ(f.Replace("first", 5), LockedFile::kDone);
  EXPECT_EQ(Contents(), "first");
  struct stat link;
  ASSERT_EQ(lstat(path_.c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

TEST_F(LockedFileTest, ALinkThatLoopsOrCannotBeReadFailsTheSave) {
  Write(dir_ + "/REAL", "old");
  symlink("LOOP", (dir_ + "/LOOP").c_str());
  symlink("REAL", path_.c_str());
  LockedFile f;
  ASSERT_EQ(f.OpenExclusive(dir_ + "/LOOP", kWait), LockedFile::kUnavailable) << "ELOOP: no file to open";
  file_ops().read_link = [](const char*, char*, size_t) -> long {
    errno = EIO;
    return -1;
  };
  EXPECT_NE(f.OpenExclusive(path_, kWait), LockedFile::kDone);
  EXPECT_EQ(f.Replace("new", 3), LockedFile::kFailed);
  EXPECT_EQ(Contents(), "old");
}

// A rename cannot keep a hard link: a file with more than one name is
// rewritten in place, so that every name still shows the new contents.
TEST_F(LockedFileTest, AHardLinkedFileIsRewrittenInPlace) {
  Write(path_, "old contents");
  std::string other = dir_ + "/ELSEWHERE";
  ASSERT_EQ(link(path_.c_str(), other.c_str()), 0);
  EXPECT_TRUE(SaveAs(path_, "new"));
  EXPECT_EQ(Contents(), "new");
  EXPECT_EQ(StatOf(other).st_ino, StatOf(path_).st_ino);
  EXPECT_EQ(StatOf(path_).st_nlink, 2u);
  EXPECT_EQ(std::system(("test \"$(ls '" + dir_ + "' | tr '\\n' ' ')\" = 'DATA ELSEWHERE '").c_str()), 0);
}

// A process stopped while it holds the lock (a debugger, a hung network
// server) holds up the next request only until the limit: it gives up with
// the lock failure, and gets the lock once the holder is gone.
TEST_F(LockedFileTest, ALockHeldElsewhereIsGivenUpAtTheLimit) {
  Write(path_, "abc");
  for (short held : {F_WRLCK, F_RDLCK}) {
    LockHolder holder(path_, held);
    holder.Stop();
    auto start = std::chrono::steady_clock::now();
    LockedFile f;
    if (held == F_WRLCK) {
      EXPECT_EQ(f.OpenShared(path_, 200), LockedFile::kFailed);
    }
    EXPECT_EQ(f.OpenExclusive(path_, 200), LockedFile::kFailed);
    EXPECT_EQ(f.OpenExclusive(path_, 0), LockedFile::kFailed) << "0: one try";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    if (held == F_RDLCK) {
      EXPECT_EQ(f.OpenShared(path_, 0), LockedFile::kDone) << "readers share";
    }
    holder.Release();
    EXPECT_EQ(f.OpenExclusive(path_, 200), LockedFile::kDone);
  }
}

// A lock released while the next request waits is taken.
TEST_F(LockedFileTest, ALockReleasedDuringTheWaitIsTaken) {
  Write(path_, "abc");
  LockHolder holder(path_, F_WRLCK, 150);
  LockedFile f;
  EXPECT_EQ(f.OpenExclusive(path_, 60 * 1000), LockedFile::kDone);
}

// The interpreter's handlers, as a test sets them: each counts its signal.
volatile sig_atomic_t handled[NSIG];
void CountSignal(int signal) { handled[signal] = handled[signal] + 1; }

// A halt signal (the ones the interpreter halts a program on) ends a wait
// for the lock as the limit does, and still reaches the handler that was
// there before; a signal the program ignores, or any other a host handles,
// only interrupts a pause, and the wait goes on until the holder lets go.
// The handlers are the earlier ones again after the wait.
TEST_F(LockedFileTest, AHaltSignalEndsALockWaitAndStillReachesItsHandler) {
  struct Case {
    int signal;
    bool ignored;  // the program ignores it
    bool ends;
  };
  const Case kCases[] = {
      {SIGTERM, false, true}, {SIGINT, false, true},   {SIGHUP, false, true},
      {SIGHUP, true, false},  {SIGCHLD, false, false}, {SIGALRM, false, false},
  };
  Write(path_, "abc");
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignored ? ", ignored" : ""));
    struct sigaction mine = {};
    struct sigaction was;
    mine.sa_handler = c.ignored ? SIG_IGN : CountSignal;
    sigaction(c.signal, &mine, &was);
    handled[c.signal] = 0;
    LockHolder holder(path_, F_WRLCK, c.ends ? -1 : 1000);
    pthread_t waiter = pthread_self();
    int signal = c.signal;
    std::thread sender([waiter, signal] {
      usleep(200 * 1000);
      pthread_kill(waiter, signal);
    });
    auto start = std::chrono::steady_clock::now();
    LockedFile f;
    LockedFile::Outcome got = f.OpenShared(path_, 20 * 1000);
    auto took = std::chrono::steady_clock::now() - start;
    sender.join();
    if (c.ends) {
      EXPECT_EQ(got, LockedFile::kFailed);
      EXPECT_LT(took, std::chrono::seconds(5)) << "not the 20 s limit";
    } else {
      EXPECT_EQ(got, LockedFile::kDone) << "the wait went on to the release";
      EXPECT_GE(took, std::chrono::milliseconds(900));
    }
    if (c.ignored) {
      EXPECT_EQ(handled[c.signal], 0);
    } else {
      EXPECT_GE(handled[c.signal], 1) << "the earlier handler saw it";
    }
    struct sigaction now;
    sigaction(c.signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, mine.sa_handler) << "put back after the wait";
    sigaction(c.signal, &was, nullptr);
  }
}

// With no handler of the program's, a halt signal during the wait ends the
// process as it would have without the wait.
TEST_F(LockedFileTest, AHaltSignalWithNoHandlerStillEndsTheProcess) {
  Write(path_, "abc");
  LockHolder holder(path_, F_WRLCK);
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    signal(SIGTERM, SIG_DFL);
    LockedFile f;
    f.OpenShared(path_, 20 * 1000);
    _exit(0);
  }
  usleep(300 * 1000);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(LockedFileTest, ATemporaryFileLeftByADeadProcessOfTheSameIdIsReplaced) {
  Write(path_, "old");
  Write(path_ + "." + std::to_string(getpid()) + ".new", "stale");
  LockedFile f;
  ASSERT_EQ(f.OpenExclusive(path_, kWait), LockedFile::kDone);
  EXPECT_EQ(f.Replace("new", 3), LockedFile::kDone);
  EXPECT_EQ(Contents(), "new");
  EXPECT_EQ(std::system(("test \"$(ls '" + dir_ + "')\" = DATA").c_str()), 0);
}

TEST_F(LockedFileTest, AMissingFileIsCreatedOnlyWhileItIsStillMissing) {
  LockedFile f;
  ASSERT_EQ(f.OpenExclusive(path_, kWait), LockedFile::kMissing);
  Write(path_, "theirs");  // another process got there first
  EXPECT_EQ(f.Replace("mine", 4), LockedFile::kRaced);
  EXPECT_EQ(Contents(), "theirs");
  ASSERT_EQ(f.OpenExclusive(dir_ + "/OTHER", kWait), LockedFile::kMissing);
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
  ASSERT_EQ(f.OpenExclusive(path_, kWait), LockedFile::kMissing);
  EXPECT_EQ(f.Replace("mine", 4), LockedFile::kDone);
  EXPECT_EQ(Contents(), "mine");
}

TEST_F(LockedFileTest, APipeOrADirectoryIsNoDataFile) {
  mkfifo(path_.c_str(), 0644);
  LockedFile f;
  EXPECT_EQ(f.OpenShared(path_, kWait), LockedFile::kFailed);
  EXPECT_EQ(f.OpenExclusive(path_, kWait), LockedFile::kFailed);
  EXPECT_EQ(f.OpenShared(dir_, kWait), LockedFile::kFailed);
  EXPECT_EQ(f.Replace("x", 1), LockedFile::kFailed) << "nothing is open";
}

// Links and hard-linked files that another user owns, as the file calls
// report them: the names (and the inode of a file) listed here read as
// owned by a user other than this process's and root.
struct Foreign {
  std::vector<std::string> names;
  ino_t file = 0;
};
Foreign foreign;
uid_t ForeignUser() { return geteuid() + 1; }  // root's neighbour, or any user's
int ForeignLstat(const char* path, struct stat* info) {
  int rc = real_file_ops().lstat(path, info);
  for (const std::string& name : foreign.names)
    if (rc == 0 && name == path) info->st_uid = ForeignUser();
  return rc;
}
int ForeignFstat(int fd, struct stat* info) {
  int rc = real_file_ops().fstat(fd, info);
  if (rc == 0 && info->st_ino == foreign.file) info->st_uid = ForeignUser();
  return rc;
}

// The kernel's rule for links in a directory that others write to, applied
// by the package itself: a link another user made is not followed, a file
// with other names that another user owns is neither read nor written, and
// the file the link names stays as it was. The process's own links, and
// root's, are followed as before.
TEST_F(LockedFileTest, LinksAndHardLinkedFilesOfAnotherUserAreNotUsed) {
  struct Case {
    const char* what;
    const char* link;      // DATA is a symbolic link to this ("" : no link)
    const char* via;       // ... through a second link VIA, when given
    const char* foreign;   // the name that another user owns: "DATA", "VIA", "REAL" (a hard link)
    bool used;
  };
  const Case kCases[] = {
      {"a link of another user", "REAL", "", "DATA", false},
      {"a link of another user to a file still missing", "MISSING", "", "DATA", false},
      {"a chain whose second link is another user's", "VIA", "REAL", "VIA", false},
      {"a hard-linked file of another user", "", "", "REAL", false},
      {"a link of this process's user", "REAL", "", "", true},
      {"a chain of this process's user", "VIA", "REAL", "", true},
      {"a hard-linked file of this process's user", "", "", "", true},
      {"a file of another user with no other name", "", "", "REAL1", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -f '" + dir_ + "'/*").c_str());
    std::string real = dir_ + "/REAL";
    Write(real, "old");
    if (*c.link != '\0') {
      ASSERT_EQ(symlink(c.link, path_.c_str()), 0);
      if (*c.via != '\0') {
        ASSERT_EQ(symlink(c.via, (dir_ + "/VIA").c_str()), 0);
      }
    } else if (std::string(c.foreign) != "REAL1") {
      ASSERT_EQ(link(real.c_str(), path_.c_str()), 0);
    } else {
      ASSERT_EQ(rename(real.c_str(), path_.c_str()), 0);
      real = path_;
    }
    foreign = Foreign();
    std::string name = c.foreign;
    if (name == "DATA" || name == "VIA") foreign.names.push_back(dir_ + "/" + name);
    if (name == "REAL" || name == "REAL1") foreign.file = StatOf(real).st_ino;
    file_ops().lstat = ForeignLstat;
    file_ops().fstat = ForeignFstat;

    LockedFile f;
    EXPECT_EQ(f.OpenShared(path_, kWait) == LockedFile::kDone, c.used);
    LockedFile::Outcome opened = f.OpenExclusive(path_, kWait);
    if (c.used) {
      ASSERT_EQ(opened, LockedFile::kDone);
      EXPECT_EQ(f.Replace("new", 3), LockedFile::kDone);
    } else {
      EXPECT_EQ(opened, LockedFile::kFailed) << "a save is refused, as a failed lock is";
      EXPECT_EQ(f.Replace("new", 3), LockedFile::kFailed);
    }
    f.Close();
    file_ops() = real_file_ops();
    std::ifstream in(real, std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, c.used ? "new" : "old");
    EXPECT_EQ(access((dir_ + "/MISSING").c_str(), F_OK), -1) << "a refused link creates nothing";
    struct stat data;
    ASSERT_EQ(lstat(path_.c_str(), &data), 0);
    EXPECT_EQ(S_ISLNK(data.st_mode), *c.link != '\0') << "a link stays a link";
  }
}

// A link replaced by another one between the look at it and the read of
// its target is not followed on the strength of the first look.
TEST_F(LockedFileTest, ALinkReplacedWhileItIsReadIsNotFollowed) {
  Write(dir_ + "/REAL", "old");
  ASSERT_EQ(symlink("REAL", path_.c_str()), 0);
  static std::string swapped_path;
  swapped_path = path_;
  file_ops().read_link = [](const char* p, char* b, size_t n) -> long {
    // The CGI user's swap: a link of the same name, a new one.
    std::string spare = swapped_path + ".spare";
    symlink("REAL", spare.c_str());
    rename(spare.c_str(), swapped_path.c_str());
    return real_file_ops().read_link(p, b, n);
  };
  LockedFile f;
  EXPECT_NE(f.OpenExclusive(path_, kWait), LockedFile::kDone);
  EXPECT_EQ(f.Replace("new", 3), LockedFile::kFailed);
  EXPECT_EQ(Contents(), "old");
}

TEST_F(LockedFileTest, ReplaceWithoutAnOpenFailsAndTouchesNothing) {
  Write(path_, "old");
  LockedFile f;
  EXPECT_EQ(f.Replace("x", 1), LockedFile::kFailed);
  EXPECT_EQ(Contents(), "old");
}

}  // namespace
}  // namespace voq::platform
