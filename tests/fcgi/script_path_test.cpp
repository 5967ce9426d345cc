/*
 * Builds a small site of files, directories and symbolic links under /tmp for each fixture test
 * and asks CheckScript for a verdict on paths into it. A path that runs must come back resolved,
 * with the program's directory; a refused one must come with a reason. PlainScriptFilename, which
 * strips the address Apache's proxy puts before a path, is tested alone on strings and then
 * through CheckScript.
 */
#include "fcgi/script_path.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace voq::fcgi {
namespace {

// The nftw callback. remove() takes both files and empty directories, and a nonzero return from it
// ends the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// A site: root/ holding a.rexx, sub/b.rexx, notes.txt, dir.rexx/ and links,
// beside it an outside.rexx.
class ScriptPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char made[] = "/tmp/voq-fcgi-path-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    top_ = made;
    root_ = top_ + "/root";
    // Parents come before children, since mkdir makes one level only.
    for (const char* dir : {"/root", "/root/sub", "/root/dir.rexx"})
      ASSERT_EQ(mkdir((top_ + dir).c_str(), 0755), 0);
    for (const char* file : {"/root/a.rexx", "/root/sub/b.rexx", "/root/notes.txt", "/outside.rexx"})
      close(open((top_ + file).c_str(), O_CREAT | O_WRONLY, 0644));
    // A relative target is read from the link's own directory: from root/, "../outside.rexx" is
    // the file beside the root.
    ASSERT_EQ(symlink("../outside.rexx", (root_ + "/out.rexx").c_str()), 0);
    ASSERT_EQ(symlink("sub/b.rexx", (root_ + "/in.rexx").c_str()), 0);
    // Leads out of the root to its parent, so up/outside.rexx escapes while up/root comes back to
    // the root itself.
    ASSERT_EQ(symlink(top_.c_str(), (root_ + "/up").c_str()), 0);
  }
  // FTW_DEPTH visits a directory after its entries, when it is empty and can be removed. FTW_PHYS
  // keeps the walk from following links, as "up" points back at the tree being deleted.
  void TearDown() override { nftw(top_.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS); }

  std::string top_, root_;
};

TEST_F(ScriptPathTest, RunsOnlyARegularProgramInsideTheRoot) {
  struct Case {
    std::string filename;
    Verdict verdict;
    std::string runs;  // the resolved program, relative to the root
  } cases[] = {
      {root_ + "/a.rexx", Verdict::kRun, "/a.rexx"},
      {root_ + "/sub/../sub/b.rexx", Verdict::kRun, "/sub/b.rexx"},
      {root_ + "/in.rexx", Verdict::kRun, "/sub/b.rexx"},
      {root_ + "/missing.rexx", Verdict::kNotFound, ""},
      {root_ + "/a.rexx/x.rexx", Verdict::kNotFound, ""},
      {"", Verdict::kNotFound, ""},
      {root_ + "/../outside.rexx", Verdict::kForbidden, ""},
      {root_ + "/out.rexx", Verdict::kForbidden, ""},
      {root_ + "/up/outside.rexx", Verdict::kForbidden, ""},
      {root_ + "/notes.txt", Verdict::kForbidden, ""},
      {root_ + "/dir.rexx", Verdict::kForbidden, ""},
      {"/etc/passwd", Verdict::kForbidden, ""},
  };
  for (const Case& c : cases) {
    Script script;
    std::string why;
    Verdict verdict = CheckScript(root_.c_str(), c.filename.c_str(), ".rexx", script, why);
    EXPECT_EQ(verdict, c.verdict) << c.filename << ": " << why;
    // A refused path leaves nothing in script to compare, but has to say why.
    if (c.verdict != Verdict::kRun) {
      EXPECT_FALSE(why.empty()) << c.filename;
      continue;
    }
    EXPECT_EQ(script.path, root_ + c.runs);
    // The directory is that of the resolved program, without a trailing slash: in.rexx gives
    // root/sub, where b.rexx lies, and not root.
    EXPECT_EQ(script.directory, script.path.substr(0, script.path.rfind('/')));
  }
}

// The address ends at the first slash after the host, and a doubled slash there becomes one. With
// no slash after the host the path is empty, and a name with another prefix is unchanged.
TEST(PlainScriptFilename, DropsOnlyTheProxysAddress) {
  struct Case {
    const char* given;
    const char* plain;
  } cases[] = {
      {"proxy:fcgi://localhost//srv/a.rexx", "/srv/a.rexx"},
      {"proxy:fcgi://localhost/srv/a.rexx", "/srv/a.rexx"},
      {"proxy:fcgi://127.0.0.1:9000/srv/a.rexx", "/srv/a.rexx"},
      {"proxy:fcgi://localhost", ""},
      {"/srv/a.rexx", "/srv/a.rexx"},
      {"proxy:http://localhost/srv/a.rexx", "proxy:http://localhost/srv/a.rexx"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(PlainScriptFilename(c.given), c.plain) << c.given;
  EXPECT_EQ(PlainScriptFilename(nullptr), nullptr);
}

TEST_F(ScriptPathTest, RunsTheProgramApacheNamesByItsProxy) {
  Script script;
  std::string why;
  EXPECT_EQ(CheckScript(root_.c_str(), ("proxy:fcgi://localhost/" + root_ + "/a.rexx").c_str(),
                        ".rexx", script, why),
            Verdict::kRun);
  EXPECT_EQ(script.path, root_ + "/a.rexx");
  // Without a path the name comes down to an empty one, which is not found rather than forbidden.
  EXPECT_EQ(CheckScript(root_.c_str(), "proxy:fcgi://localhost", ".rexx", script, why),
            Verdict::kNotFound);
}

TEST_F(ScriptPathTest, NeedsARootThatExists) {
  Script script;
  std::string why;
  std::string program = root_ + "/a.rexx";
  // The program exists in both refusals here, so it is the root alone that forbids it.
  EXPECT_EQ(CheckScript(nullptr, program.c_str(), ".rexx", script, why), Verdict::kForbidden);
  EXPECT_EQ(CheckScript((top_ + "/none").c_str(), program.c_str(), ".rexx", script, why),
            Verdict::kForbidden);
  // A root given with a trailing slash or through a link is the same root.
  EXPECT_EQ(CheckScript((root_ + "/").c_str(), program.c_str(), ".rexx", script, why),
            Verdict::kRun);
  EXPECT_EQ(CheckScript((root_ + "/up/root").c_str(), program.c_str(), ".rexx", script, why),
            Verdict::kRun);
}

// The same two files as in the first test, with the verdicts swapped by the extension passed in.
TEST_F(ScriptPathTest, TheExtensionIsThePools) {
  Script script;
  std::string why;
  EXPECT_EQ(CheckScript(root_.c_str(), (root_ + "/notes.txt").c_str(), ".txt", script, why),
            Verdict::kRun);
  EXPECT_EQ(CheckScript(root_.c_str(), (root_ + "/a.rexx").c_str(), ".txt", script, why),
            Verdict::kForbidden);
}

}  // namespace
}  // namespace voq::fcgi
