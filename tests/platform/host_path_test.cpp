#include "platform/host_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace voq::platform {
namespace {

class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/voq-path-XXXXXX";
    root_ = mkdtemp(pattern);
    mkdir((root_ + "/www").c_str(), 0755);
    mkdir((root_ + "/www/News").c_str(), 0755);
    std::ofstream(root_ + "/www/index.html") << "x";
    std::ofstream(root_ + "/www/News/today.htm") << "x";
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

  std::string Map(const std::string& path) {
    HostPath mapped;
    EXPECT_TRUE(MapHostPath(path, &mapped)) << path;
    return std::string(mapped.view());
  }

  std::string root_;
};

TEST_F(HostPathTest, BackslashesBecomeSlashesAndTheDriveGoes) {
  EXPECT_EQ(Map("C:\\VOQ\\COUNTERS"), "/VOQ/COUNTERS");
  EXPECT_EQ(Map("d:rel\\x"), "rel/x");
  EXPECT_EQ(Map(root_ + "\\VOQ\\COUNTERS"), root_ + "/VOQ/COUNTERS");
}

TEST_F(HostPathTest, ComponentsThatDoNotExistAreMatchedIgnoringCase) {
  EXPECT_EQ(Map(root_ + "/www\\INDEX.HTML"), root_ + "/www/index.html");
  EXPECT_EQ(Map(root_ + "/WWW\\NEWS\\TODAY.HTM"), root_ + "/www/News/today.htm");
  EXPECT_EQ(Map(root_ + "/www\\index.html"), root_ + "/www/index.html");
}

TEST_F(HostPathTest, AMissingNameKeepsItsCaseAndSoDoesAllBelowIt) {
  EXPECT_EQ(Map(root_ + "/www\\NEW.HTML"), root_ + "/www/NEW.HTML");
  EXPECT_EQ(Map(root_ + "/www\\GONE\\INDEX.HTML"), root_ + "/www/GONE/INDEX.HTML");
}

// The name as written wins whenever it exists, for each part of the path;
// of several names that match it regardless of case, the first in byte
// order (capitals before small letters) wins, whatever order the directory
// lists them in. So it is for every file the package maps: pages, the
// counters file and the swap control block alike.
TEST_F(HostPathTest, TheExactNameComesFirstThenTheSmallestMatch) {
  std::ofstream(root_ + "/www/Index.html") << "y";
  std::ofstream(root_ + "/www/INDEX.html") << "z";
  EXPECT_EQ(Map(root_ + "/www\\INDEX.HTML"), root_ + "/www/INDEX.html");
  EXPECT_EQ(Map(root_ + "/www\\index.html"), root_ + "/www/index.html");
  EXPECT_EQ(Map(root_ + "/www\\Index.html"), root_ + "/www/Index.html");
  EXPECT_EQ(Map(root_ + "/www\\iNDEX.HTML"), root_ + "/www/INDEX.html");

  mkdir((root_ + "/VOQ").c_str(), 0755);
  mkdir((root_ + "/voq").c_str(), 0755);
  std::ofstream(root_ + "/voq/counters") << "x";
  std::ofstream(root_ + "/VOQ/Counters") << "x";
  EXPECT_EQ(Map(root_ + "\\VOQ\\COUNTERS"), root_ + "/VOQ/Counters");
  std::ofstream(root_ + "/VOQ/COUNTERS") << "x";
  EXPECT_EQ(Map(root_ + "\\VOQ\\COUNTERS"), root_ + "/VOQ/COUNTERS");
  EXPECT_EQ(Map(root_ + "\\voq\\COUNTERS"), root_ + "/voq/counters");
}

// A page's path: the document root, then the name as written, else the name
// upper-cased (how the package builds it), and only then the match part by
// part. The document root itself is never upper-cased.
TEST_F(HostPathTest, ThePackagesUpperCasedFormComesSecond) {
  for (const char* dir : {"/www/sub", "/www/SUB"}) mkdir((root_ + dir).c_str(), 0755);
  std::ofstream(root_ + "/www/sub/page.html") << "x";
  std::ofstream(root_ + "/www/SUB/PAGE.HTML") << "x";
  auto page = [&](const std::string& name) {
    HostPath mapped;
    std::string path = root_ + "/www\\" + name;
    EXPECT_TRUE(MapHostPath(path, &mapped, path.size() - name.size())) << name;
    return std::string(mapped.view());
  };
  EXPECT_EQ(page("sub\\page.html"), root_ + "/www/sub/page.html");
  EXPECT_EQ(page("sub\\Page.html"), root_ + "/www/SUB/PAGE.HTML");
  EXPECT_EQ(Map(root_ + "/www\\sub\\Page.html"), root_ + "/www/sub/page.html") << "part by part";
  EXPECT_EQ(page("Sub\\Index.html"), root_ + "/www/SUB/Index.html") << "no such file: its name stays";
  HostPath mapped;
  std::string upper_root = root_ + "/WWW\\";
  EXPECT_TRUE(MapHostPath("C:" + upper_root + "SUB\\page.html", &mapped, 2 + upper_root.size()));
  EXPECT_EQ(std::string(mapped.view()), root_ + "/www/SUB/PAGE.HTML") << "the drive goes, the root is matched";
}

TEST(HostPath, RefusesZeroBytesEmptyAndOverlongPaths) {
  HostPath mapped;
  EXPECT_FALSE(MapHostPath(std::string_view("/tmp/a\0b", 8), &mapped));
  EXPECT_FALSE(MapHostPath("C:", &mapped));
  EXPECT_FALSE(MapHostPath(std::string(HostPath::kCapacity, 'a'), &mapped));
  EXPECT_TRUE(MapHostPath("/" + std::string(HostPath::kCapacity - 2, 'a'), &mapped));
}

}  // namespace
}  // namespace voq::platform
