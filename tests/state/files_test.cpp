/*
 * Exercises appending a line to a file, turning a client's file name into a usable one, and moving
 * a stored upload to a directory the program names. The functions run through a harness that
 * passes string arguments, hands back the result as text and holds the program's variables, so a
 * test checks the result, the message and the bytes on disk together. An upload must first be
 * created in the platform store and named in the variables before it can be kept. The store's list
 * belongs to the process, not to a test object, so each fixture teardown empties it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/upload_store.h"
#include "state/functions.h"
#include "state/safe_name.h"
#include "tests/fakes/fake_host.h"

namespace voq::state {
namespace {

using testing::Harness;

// Reads byte for byte. A file that cannot be opened reads as an empty string, so comparing with
// non-empty text also proves that the file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/voq-files-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    // The list of uploads outlives the fixture object, so an entry left here would still be there
    // for the next test in this process.
    platform::RemoveUploads();
    EXPECT_EQ(h.pool.outstanding, 0);
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string Append(const std::string& file, const std::string& text) {
    // VoqAppend takes the site configuration as well as the call, so it needs a lambda; VoqKeep
    // takes the call alone and is passed as it is.
    return h.Run([this](Call& c) { VoqAppend(c, site_); }, {file, text});
  }
  // A file stored as this request's upload i, with the client's name.
  std::string Store(int i, const std::string& client, const std::string& bytes, const std::string& in) {
    int fd = -1;
    const char* path = nullptr;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do.
    EXPECT_EQ(platform::CreateUpload(in, false, &fd, &path), platform::UploadOpen::kOpened);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // These two variables are how the keep call finds the upload: FILE holds the path the store
    // made, NAME the client's own name for it.
    h.pool.Set("VOQ_FILE." + std::to_string(i) + ".FILE", path);
    h.pool.Set("VOQ_FILE." + std::to_string(i) + ".NAME", client);
    return path;
  }
  std::string Keep(const std::vector<Harness::Arg>& args) { return h.Run(VoqKeep, args); }

  Harness h;
  SiteConfig site_;
  std::string dir_;
};

TEST_F(FilesTest, AppendAddsALineAndCreatesTheFileWithTheUmasksMode) {
  // The mask belongs to the whole process, so it is fixed for the two appends and then put back.
  // With 022, a file created with 0666 ends up as 0644, the mode checked below.
  mode_t old = umask(022);
  EXPECT_EQ(Append(dir_ + "/log", "one"), "0");
  EXPECT_EQ(Append(dir_ + "/log", "two words"), "0");
  umask(old);
  EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
  EXPECT_EQ(Read(dir_ + "/log"), "one\ntwo words\n");
  struct stat info;
  ASSERT_EQ(stat((dir_ + "/log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// 64 processes at once, each appending 50 lines of its own: every line is
// there once, whole.
TEST_F(FilesTest, SixtyFourConcurrentAppendersLoseAndTearNothing) {
  const std::string file = dir_ + "/book";
  std::vector<pid_t> children;
  for (int p = 0; p < 64; ++p) {
    pid_t child = fork();
    if (child == 0) {
      // The child appends through a harness of its own. It leaves through _exit, so it runs
      // neither the fixture's teardown, which would delete the directory under the other
      // processes, nor the rest of the test. A failure reaches the parent as exit status 1.
      Harness mine;
      SiteConfig site;
      for (int i = 0; i < 50; ++i) {
        std::string line = "p" + std::to_string(p) + "-" + std::to_string(i) + "-" + std::string(200 + p, 'x');
        if (mine.Run([&](Call& c) { VoqAppend(c, site); }, {file, line}) != "0") _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  // All children must have ended before the file is read. WIFEXITED also catches a child killed by
  // a signal.
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(Read(file));
  std::set<std::string> seen;
  std::string line;
  while (std::getline(lines, line)) {
    size_t dash = line.find('-');
    int p = std::atoi(line.c_str() + 1);
    // The length depends on the process number, so a line pieced together from two processes shows
    // up. For p3-7- followed by 203 x's, dash is 2 and the second dash lies 1 further on: 2 + 1 +
    // 1 + 1 + 200 + 3 = 208.
    EXPECT_EQ(line.size(), dash + 1 + line.substr(dash + 1).find('-') + 1 + 200 + p) << "a torn line: " << line.substr(0, 40);
    EXPECT_TRUE(seen.insert(line).second) << "twice: " << line.substr(0, 20);
  }
  // Repeated lines fail at the insert above; this total of 3200 catches lost ones.
  EXPECT_EQ(seen.size(), 64u * 50u);
}

TEST_F(FilesTest, AppendRefusesAnotherUsersLinkANonFileAndAWrongCall) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  std::ofstream(dir_ + "/target") << "kept\n";
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/link").c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it and change the target
  // instead.
  ASSERT_EQ(lchown((dir_ + "/link").c_str(), 65534, 65534), 0);
  EXPECT_EQ(Append(dir_ + "/link", "evil"), "8");
  EXPECT_EQ(h.Msgi(), "VOQFIL066E");
  EXPECT_EQ(h.Mtxt(), "Unable to append to " + dir_ + "/link: it is a link of another user.");
  EXPECT_EQ(Read(dir_ + "/target"), "kept\n");
  // A link of this user's is followed.
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/mine").c_str()), 0);
  EXPECT_EQ(Append(dir_ + "/mine", "more"), "0");
  EXPECT_EQ(Read(dir_ + "/target"), "kept\nmore\n");
  // A directory is refused with the same message as the foreign link.
  EXPECT_EQ(Append(dir_, "x"), "8");
  EXPECT_EQ(h.Msgi(), "VOQFIL066E");
  // The explicit length keeps the zero byte inside the path; built from the bare literal, the
  // string would end after a.
  EXPECT_EQ(Append(std::string("a\0b", 3), "x"), "8");
  EXPECT_EQ(h.Run([this](Call& c) { VoqAppend(c, site_); }, {dir_ + "/log"}), "8");
  EXPECT_EQ(h.Msgi(), "VOQSWP017E");
}

struct NameCase {
  const char* client;
  const char* safe;
};

// The table shows the rules together: the part after the last slash or backslash counts, a run of
// unsuitable bytes becomes one underscore, leading dots and underscores go, and a name with
// nothing left becomes upload. So the two bytes of each accented letter around the t give _t_.txt,
// then t_.txt.
TEST(SafeFileName, FromHostileClientNames) {
  // clang-format off
  const NameCase cases[] = {
    {"report.pdf", "report.pdf"},
    {"my report (final).pdf", "my_report_final_.pdf"},
    {"../../etc/passwd", "passwd"},
    {"C:\\Users\\ann\\photo.jpg", "photo.jpg"},
    {".htaccess", "htaccess"},
    {"..", "upload"},
    {"", "upload"},
    {"\xc3\xa9t\xc3\xa9.txt", "t_.txt"},
    {"a\nb\0c", "a_b_c"},
    {"<script>.html", "script_.html"},
    {"a.tar.gz", "a.tar.gz"},
    {"___", "upload"},
  };
  // clang-format on
  for (const NameCase& c : cases) {
    char out[kLongestSafeName];
    // A const char* ends at its first zero byte, so this entry would arrive as three bytes. It is
    // recognised by those three and rebuilt with all five.
    std::string client = c.client == std::string("a\nb\0c") ? std::string("a\nb\0c", 5) : c.client;
    EXPECT_EQ(std::string(out, SafeFileName(client, out)), c.safe) << c.client;
  }
  char out[kLongestSafeName];
  std::string longest = std::string(300, 'n') + ".jpeg";
  std::string made(out, SafeFileName(longest, out));
  // The stem is shortened and the extension survives: 95 + 5 makes 100 characters.
  EXPECT_EQ(made, std::string(95, 'n') + ".jpeg");
}

TEST_F(FilesTest, KeepMovesTheFileUnderASafeNameAndNeverReplaces) {
  std::string kept = dir_ + "/kept";
  mkdir(kept.c_str(), 0755);
  std::ofstream(kept + "/a.tar.gz") << "old";
  std::string stored = Store(1, "../a.tar.gz", "new", dir_);
  EXPECT_EQ(Keep({"1", kept}), "0") << h.Mtxt();
  // The client's ../ is dropped and a.tar.gz is taken, so the number goes before the last
  // extension only.
  EXPECT_EQ(h.pool.Get("VOQ_FILE.1.KEPT"), kept + "/a.tar-1.gz");
  EXPECT_EQ(Read(kept + "/a.tar-1.gz"), "new");
  EXPECT_EQ(Read(kept + "/a.tar.gz"), "old");
  EXPECT_NE(access(stored.c_str(), F_OK), 0) << "moved, not copied";
  EXPECT_EQ(platform::UploadCount(), 0) << "no longer the store's to remove";
  Store(2, "x", "readme", dir_);
  std::ofstream(kept + "/README") << "old";
  // The third argument replaces the client's name x, and the slash ending the directory is not
  // doubled in the result. README has no extension, so its number goes at the end.
  EXPECT_EQ(Keep({"2", kept + "/", "README"}), "0");
  EXPECT_EQ(h.pool.Get("VOQ_FILE.2.KEPT"), kept + "/README-1");
  // The same file again: it is gone from the store.
  EXPECT_EQ(Keep({"2", kept}), "8");
  EXPECT_EQ(h.Msgi(), "VOQFIL067E");
}

TEST_F(FilesTest, KeepRefusesNamesThatAreNoPlainFileName) {
  Store(1, "x", "data", dir_);
  // A name given by the program is refused when unsuitable, not cleaned up as a client's name is.
  for (std::string name : std::vector<std::string>{"", ".", "..", "a/b", "../x", std::string("a\0b", 3)}) {
    EXPECT_EQ(Keep({"1", dir_, name}), "8") << name;
    EXPECT_EQ(h.Mtxt(), "Unable to keep file 1: the name is no plain file name.");
  }
}

// VOQ_FILE.i.FILE is only the program's variable: a path the store did not
// make for this process is never moved.
TEST_F(FilesTest, KeepRefusesAFileThisRequestDidNotStore) {
  std::ofstream(dir_ + "/passwd") << "root";
  h.pool.Set("VOQ_FILE.1.FILE", dir_ + "/passwd");
  EXPECT_EQ(Keep({"1", dir_ + "/..", "stolen"}), "8");
  EXPECT_EQ(h.Mtxt(), "Unable to keep file 1: it is no file this request stored.");
  EXPECT_EQ(Read(dir_ + "/passwd"), "root");
  std::string stored = Store(2, "x", "y", dir_);
  // Read as text, this path leads back to the stored file, yet it is a different string from the
  // one the store handed out.
  h.pool.Set("VOQ_FILE.3.FILE", stored + "/../" + stored.substr(stored.rfind('/') + 1));
  EXPECT_EQ(Keep({"3", dir_}), "8") << "the stored path byte for byte";
  for (const char* number : {"0", "-1", "01", "x", "4"}) EXPECT_EQ(Keep({number, dir_}), "8") << number;
  EXPECT_EQ(Keep({"1"}), "8");
  EXPECT_EQ(h.Msgi(), "VOQSWP017E");
}

// The previous visitor of a long-lived worker: a request's end removes its
// uploads from the list (rexx/process_state.cpp), so the next request cannot
// keep one by naming its path, even a path that exists again.
TEST_F(FilesTest, KeepRefusesTheUploadOfAnEarlierRequest) {
  std::string stored = Store(1, "theirs.txt", "secret", dir_);
  platform::RemoveUploads();  // the end of that request
  // With a file at the old path again, the refusal cannot come from the file being absent.
  std::ofstream(stored) << "made again";
  h.pool.Set("VOQ_FILE.1.FILE", stored);
  EXPECT_EQ(Keep({"1", dir_, "mine.txt"}), "8");
  EXPECT_EQ(h.Mtxt(), "Unable to keep file 1: it is no file this request stored.");
  EXPECT_NE(access((dir_ + "/mine.txt").c_str(), F_OK), 0);
}

// Another file system: the upload directory in /dev/shm, the kept one here.
TEST_F(FilesTest, KeepCopiesAcrossFileSystems) {
  char pattern[] = "/dev/shm/voq-keep-XXXXXX";
  if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  std::string shm = pattern;
  std::string stored = Store(1, "big.bin", std::string(200000, 'b'), shm);
  // The process number keeps test runs side by side from sharing this directory.
  std::string here = std::string(VOQ_TESTS_DIR) + "/../build-keep-" + std::to_string(getpid());
  mkdir(here.c_str(), 0755);
  struct stat a, b;
  ASSERT_EQ(stat(shm.c_str(), &a), 0);
  ASSERT_EQ(stat(here.c_str(), &b), 0);
  // A rename works only within one file system, so with equal device numbers the copy would not be
  // exercised.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "one file system";
  std::ofstream(here + "/big.bin") << "old";
  EXPECT_EQ(Keep({"1", here}), "0") << h.Mtxt();
  EXPECT_EQ(h.pool.Get("VOQ_FILE.1.KEPT"), here + "/big-1.bin") << "a copy never replaces a file either";
  EXPECT_EQ(Read(here + "/big-1.bin"), std::string(200000, 'b'));
  EXPECT_EQ(Read(here + "/big.bin"), "old");
  // After the copy the source must be gone too, so keeping looks the same to the program as a
  // plain move.
  EXPECT_NE(access(stored.c_str(), F_OK), 0);
  // Both directories lie outside dir_, which is all that the teardown deletes.
  std::system(("rm -rf " + shm + " " + here).c_str());
}

}  // namespace
}  // namespace voq::state
