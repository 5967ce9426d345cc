#include "output/page_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "output/functions.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/open_descriptors.h"

namespace voq::output {
namespace {

using platform::file_ops;
using platform::real_file_ops;
using testing::Harness;

int opens = 0;  // open() calls of the file table since SetUp
int stats = 0;  // stat() calls

// A document root of its own, pages written into it, and VOQOut run through
// one cache as the requests of one long-lived process run, each request
// with a fresh host, as each has its own variables and output. The clock
// stands long after the pages were written, so that they have settled,
// unless a test says otherwise.
class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/voq-pages-XXXXXX";
    root_ = mkdtemp(pattern);
    document_root_ = root_ + "\\";
    site_.document_root = document_root_.data();
    site_.document_root_size = document_root_.size();
    descriptors_ = testing::OpenDescriptors();
    blocks_ = allocation_faults().outstanding;
    testing::fake_now = time(nullptr) + 3600;
    opens = stats = 0;
    file_ops().open = [](const char* path, int flags, mode_t mode) {
      ++opens;
      return real_file_ops().open(path, flags, mode);
    };
    file_ops().stat = [](const char* path, struct stat* info) {
      ++stats;
      return real_file_ops().stat(path, info);
    };
  }
  void TearDown() override {
    file_ops() = real_file_ops();
    allocation_faults().Disarm();
    cache_->Release();
    EXPECT_EQ(cache_->pages(), 0u);
    EXPECT_EQ(cache_->bytes(), 0u);
    EXPECT_EQ(allocation_faults().outstanding, blocks_) << "every kept page is let go";
    EXPECT_EQ(testing::OpenDescriptors(), descriptors_) << "no page file is left open";
    std::system(("rm -rf " + root_).c_str());
  }

  std::string File(const std::string& name) const { return root_ + "/" + name; }
  void Page(const std::string& name, const std::string& bytes) {
    std::ofstream(File(name), std::ios::binary | std::ios::trunc) << bytes;
  }

  // One request's VOQOut of the page, through the cache or without it: what
  // it wrote, and its message.
  std::string Request(const std::string& name, bool through_cache = true, const std::string& rows = "2") {
    Harness h;
    h.pool.Set("NAME", "Jane");
    h.pool.Set("ROW.0", rows);
    h.pool.Set("ROW.1.X", "a");
    h.pool.Set("ROW.2.X", "b");
    PageCache* pages = through_cache ? cache_.get() : nullptr;
    std::string rc = h.Run([&](Call& c) { VoqOut(c, site_, pages); }, {name});
    return rc + " " + h.Msgi() + " " + h.out.text();
  }

  std::unique_ptr<PageCache> cache_ = std::make_unique<PageCache>();
  SiteConfig site_;
  std::string root_, document_root_;
  int descriptors_ = 0;
  long blocks_ = 0;
};

// Lines, zero bytes and long lines as the file itself gives them.
TEST_F(PageCacheTest, AKeptPageWritesWhatItsFileWrites) {
  std::string bytes = "<p>Hello <&name>.</p>\r\nsecond\nzero\0cut\n" + std::string(5000, 'x') + "\nno line end";
  Page("page.htm", bytes);
  const std::string expected = Request("page.htm", false);
  EXPECT_EQ(expected.substr(0, 13), "0 VOQVOQ000I ");
  EXPECT_EQ(Request("page.htm"), expected);
  opens = stats = 0;
  EXPECT_EQ(Request("page.htm"), expected) << "from memory";
  EXPECT_EQ(stats, 1) << "one look at the file: the one that finds it";
  EXPECT_EQ(Request("PAGE.HTM"), expected) << "another name of the same file";
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(cache_->pages(), 1u);

  std::mt19937 random(17);
  const std::string pieces[] = {"<&name>", "<&", ">", "\n", "\r\n", "\r", std::string(1, '\0'), "text ", "<&nope>"};
  for (int round = 0; round < 30; ++round) {
    std::string page;
    size_t parts = random() % 4 == 0 ? 3000 : random() % 80;
    for (size_t i = 0; i < parts; ++i) page += pieces[random() % 9];
    if (round % 5 == 0) page += std::string(4096 * 2 + random() % 100, 'w');
    // A file of its own each time: two rewrites within one tick of the file
    // system's clock could not be told apart.
    const std::string name = "random" + std::to_string(round) + ".htm";
    Page(name, page);
    const std::string from_file = Request(name, false);
    EXPECT_EQ(Request(name), from_file) << round;
    EXPECT_EQ(Request(name), from_file) << round << ", kept";
  }
}

// A page with blocks is written from a kept page as from its file: lines
// before its first block taken back and the page rendered again from its
// first line, the same line ends and zero bytes, the same refusals.
TEST_F(PageCacheTest, AKeptPageWithBlocksRendersAsItsFile) {
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + " <&name>\n";
  const std::pair<std::string, std::string> pages[] = {
      {"loop.htm", "a <&name>\r\n<&*row.>\r\n[<&row.#>:<&row.x>]\n<&/>\nzero" + std::string(1, '\0') + "cut <&name>\nend"},
      {"choice.htm", "<&+name>\nyes <&name>\n<&|>\nno\n<&/>\n<&-nope>\nnone\n<&/>"},
      {"stray.htm", "before\n<&/>\nafter\n"},
      {"big.htm", big + "<&*row.>\n<&row.#>\n<&/>\n"},
  };
  for (const auto& [name, bytes] : pages) {
    Page(name, bytes);
    for (const char* rows : {"2", "-"}) {
      const std::string from_file = Request(name, false, rows);
      EXPECT_EQ(Request(name, true, rows), from_file) << name << " " << rows;
      EXPECT_EQ(Request(name, true, rows), from_file) << name << " " << rows << ", kept";
    }
  }
  EXPECT_EQ(Request("loop.htm"), "0 VOQVOQ000I a Jane\n[1:a]\n[2:b]\nzero\nend\n");
  EXPECT_EQ(Request("big.htm", true, "-").substr(0, 13), "8 VOQOUT064E ") << "refused whole, from memory";
  EXPECT_EQ(Request("stray.htm").substr(0, 13), "8 VOQOUT062E ");
  EXPECT_EQ(cache_->pages(), 4u);
}

// Every change to the file is seen at the next request: a new size, a rewrite
// in place of the same size with the modification time put back, a new file
// renamed over it, its removal.
TEST_F(PageCacheTest, AnEditedFileIsReadAgainAtOnce) {
  Page("page.htm", "one <&name>\n");
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I one Jane\n");

  Page("page.htm", "longer <&name>\n");
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I longer Jane\n");

  struct stat before;
  ASSERT_EQ(stat(File("page.htm").c_str(), &before), 0);
  // The same size, the modification time put back as `touch -r` would; the
  // change time moves, once the file system's clock has ticked.
  for (int tries = 0; tries < 100; ++tries) {
    Page("page.htm", "LONGER <&name>\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, File("page.htm").c_str(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(stat(File("page.htm").c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
    usleep(2000);
  }
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I LONGER Jane\n");

  Page("new.htm", "renamed <&name>\n");
  ASSERT_EQ(rename(File("new.htm").c_str(), File("page.htm").c_str()), 0);
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I renamed Jane\n");

  unlink(File("page.htm").c_str());
  EXPECT_EQ(Request("page.htm").substr(0, 13), "8 VOQOUT005E ");
}

// A file changed within the last second might change again within the same
// tick of the file system's clock without a time to show it: it is read
// again at each use until it has settled.
TEST_F(PageCacheTest, AFileChangedThisSecondIsReadEachTime) {
  Page("page.htm", "fresh\n");
  testing::fake_now = time(nullptr);
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I fresh\n");
  opens = 0;
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I fresh\n");
  EXPECT_EQ(opens, 1);
  testing::fake_now += 3600;
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I fresh\n");
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I fresh\n");
  EXPECT_EQ(opens, 2) << "settled, it is read once more and then kept";
}

// The bound: no more pages than it allows, and never more bytes, the least
// recently used let go first; a page larger than the whole bound is read
// from its file every time and still written whole.
TEST_F(PageCacheTest, TheMemoryKeptStaysWithinTheBound) {
  // A page of one line of 100 bytes: its path, its bytes and one line's span.
  const size_t page = File("a.htm").size() + 1 + 100 + sizeof(platform::LineSpan);
  cache_->SetBound(3, 3 * page);
  for (const char* name : {"a.htm", "b.htm", "c.htm", "d.htm"}) Page(name, std::string(99, name[0]) + "\n");
  for (const char* name : {"a.htm", "b.htm", "c.htm"}) Request(name);
  EXPECT_EQ(cache_->pages(), 3u);
  EXPECT_EQ(cache_->bytes(), 3 * page);
  Request("a.htm");  // now the most recently used: b goes first
  Request("d.htm");
  EXPECT_EQ(cache_->pages(), 3u);
  opens = 0;
  for (const char* name : {"a.htm", "c.htm", "d.htm"}) Request(name);
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(Request("b.htm"), "0 VOQVOQ000I " + std::string(99, 'b') + "\n");
  EXPECT_EQ(opens, 1);

  // Fewer pages of more bytes: the bytes bound lets go of as many as it takes.
  cache_->SetBound(3, 2 * page);
  EXPECT_EQ(cache_->pages(), 2u);
  EXPECT_LE(cache_->bytes(), 2 * page);

  std::string large(3 * page, 'L');
  Page("large.htm", large + "\n");
  opens = 0;
  EXPECT_EQ(Request("large.htm"), "0 VOQVOQ000I " + large + "\n");
  EXPECT_EQ(Request("large.htm"), "0 VOQVOQ000I " + large + "\n");
  EXPECT_EQ(opens, 2) << "never kept";
  EXPECT_LE(cache_->bytes(), 2 * page);

  cache_->SetBound(1, 1 << 20);
  EXPECT_EQ(cache_->pages(), 1u);
  cache_->SetBound(PageCache::kEntries, PageCache::kDefaultBytes);
}

// Memory running out at any one allocation: the call ends with message 39
// as without the cache, or the page is written whole; when it is the page's
// own block that could not be had, the page comes from its file.
TEST_F(PageCacheTest, WithoutMemoryThePageComesFromItsFile) {
  Page("page.htm", "<&name>\n");
  int from_file = 0;
  for (long nth = 1; nth < 40; ++nth) {
    cache_->Release();
    allocation_faults().Arm(nth);
    std::string result = Request("page.htm");
    allocation_faults().Disarm();
    if (result != "0 VOQVOQ000I Jane\n") {
      EXPECT_EQ(result.substr(0, 14), "12 VOQVOQ039S ") << nth;
    } else if (cache_->pages() == 0) {
      ++from_file;
    }
  }
  EXPECT_GE(from_file, 1);
}

// A request with another document root finds its own files, never the
// pages an earlier request read under its root by the same name.
TEST_F(PageCacheTest, AnotherRootIsAnotherPage) {
  Page("page.htm", "first root\n");
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I first root\n");
  const std::string other = root_ + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  std::ofstream(other + "/page.htm") << "second root\n";
  std::string other_root = other + "\\";
  site_.document_root = other_root.data();
  site_.document_root_size = other_root.size();
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I second root\n");
  site_.document_root = document_root_.data();
  site_.document_root_size = document_root_.size();
  EXPECT_EQ(Request("page.htm"), "0 VOQVOQ000I first root\n");
  EXPECT_EQ(cache_->pages(), 2u);
}

// What is no regular file is refused as it is without the cache.
TEST_F(PageCacheTest, WhatIsNoRegularFileIsRefused) {
  ASSERT_EQ(mkdir(File("dir.htm").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(File("pipe.htm").c_str(), 0644), 0);
  for (const char* name : {"dir.htm", "pipe.htm", "none.htm"}) EXPECT_EQ(Request(name), Request(name, false)) << name;
  EXPECT_EQ(cache_->pages(), 0u);
}

}  // namespace
}  // namespace voq::output
