/*
 * Exercises a line reader for page files against real files in a temporary directory and against
 * bytes held in memory. Small cases compare the lines read with literal lists, while the
 * randomized ones compare them with a plain splitter or with a second way of reading the same
 * bytes. The fixture gives each test its own directory, and afterwards puts back the replaceable
 * system calls and checks that no descriptor stayed open. That check at the end is what proves
 * closing in tests that only assert a failed or repeated open.
 */
#include "platform/page_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "tests/fakes/choppy_reads.h"
#include "tests/fakes/open_descriptors.h"

namespace voq::platform {
namespace {

constexpr size_t kLongest = PageFile::kLongestLine;
using Lines = std::vector<std::string>;
using testing::OpenDescriptors;

class PageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/voq-page-XXXXXX";
    root_ = mkdtemp(pattern);
    // The baseline is taken before the test body opens anything; TearDown() compares against it.
    descriptors_ = OpenDescriptors();
  }
  void TearDown() override {
    // file_ops() is state shared by the whole process, so a call replaced by one test would stay
    // in force for the next without this.
    file_ops() = real_file_ops();
    EXPECT_EQ(OpenDescriptors(), descriptors_) << "every page file ends closed";
    std::system(("rm -rf " + root_).c_str());
  }

  // Binary mode keeps "\r\n", lone "\r" and zero bytes exactly as the test spelled them.
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }

  // Writes the bytes, reads them back to the end and returns the lines. The file is opened under
  // an upper-case name with a backslash, so each use also passes through the path mapping. Lines
  // are copied into strings at once, because a view is not kept across the next ReadLine().
  Lines Read(const std::string& bytes) {
    Write("page.html", bytes);
    PageFile page;
    EXPECT_TRUE(page.Open(root_ + "\\PAGE.HTML"));
    Lines lines;
    std::string_view line;
    while (page.ReadLine(&line)) lines.emplace_back(line);
    EXPECT_FALSE(page.failed());
    EXPECT_FALSE(page.ReadLine(&line)) << "the end stays the end";
    return lines;
  }

  std::string root_;
  int descriptors_ = 0;
};

TEST_F(PageFileTest, LineEndsAreRemoved) {
  EXPECT_EQ(Read("one\ntwo\n"), (Lines{"one", "two"}));
  EXPECT_EQ(Read("one\r\ntwo\r\n"), (Lines{"one", "two"}));
  EXPECT_EQ(Read("mixed\r\nends\n"), (Lines{"mixed", "ends"}));
}

TEST_F(PageFileTest, TheLastLineWithoutALineEndComesWhole) {
  EXPECT_EQ(Read("one\ntwo"), (Lines{"one", "two"}));
  EXPECT_EQ(Read("only"), (Lines{"only"}));
}

TEST_F(PageFileTest, EmptyLinesStayLinesAndAnEmptyFileHasNone) {
  // A line end closes a line and does not start another: the two line feeds after "x" give "x" and
  // one empty line, not two.
  EXPECT_EQ(Read("\n\nx\n\n"), (Lines{"", "", "x", ""}));
  EXPECT_EQ(Read("\r\n"), (Lines{""}));
  EXPECT_EQ(Read(""), Lines{});
}

TEST_F(PageFileTest, ACarriageReturnNotBeforeALineFeedIsText) {
  // Only the one "\r" directly before "\n" belongs to the line end. Of "\r\r\n" the first "\r"
  // therefore remains as text, and the "\r" after "end" stays because no line feed follows.
  EXPECT_EQ(Read("a\rb\n\r\r\nend\r"), (Lines{"a\rb", "\r", "end\r"}));
}

TEST_F(PageFileTest, ZeroBytesAreHandedOn) {
  EXPECT_EQ(Read(std::string("a\0b\nc", 5)), (Lines{std::string("a\0b", 3), "c"}));
}

TEST_F(PageFileTest, LongLinesComeInPiecesOf4096) {
  std::string full(kLongest, 'f');
  EXPECT_EQ(Read(full + "\nnext\n"), (Lines{full, "next"})) << "no empty line after a full piece";
  EXPECT_EQ(Read(full + "\r\nnext"), (Lines{full, "next"}));
  EXPECT_EQ(Read(full + "x\n"), (Lines{full, "x"}));
  EXPECT_EQ(Read(full + "\r\r\n"), (Lines{full, "\r"}));
  EXPECT_EQ(Read(full + full + "\n"), (Lines{full, full}));
  EXPECT_EQ(Read(full + full + "tail"), (Lines{full, full, "tail"}));
  // 10000 bytes split into pieces of 4096, 4096 and 1808.
  std::string line(10000, 'y');
  EXPECT_EQ(Read(line + "\n"), (Lines{line.substr(0, kLongest), line.substr(kLongest, kLongest),
                                       line.substr(2 * kLongest)}));
}

// Lines split the plain way: a line end is "\n" or "\r\n"; a longer line is
// cut into pieces of 4096, a line end right after a full piece ending it.
Lines Reference(const std::string& bytes) {
  Lines lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    size_t end = lf == std::string::npos ? bytes.size() : lf;
    std::string line = bytes.substr(pos, end - pos);
    // At most one "\r" goes, and only when a line feed was found; a "\r" at the end of the bytes
    // is kept.
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    pos = lf == std::string::npos ? bytes.size() : lf + 1;
    // The piece loop below runs zero times for an empty line, so that line is added here.
    if (line.empty()) lines.push_back("");
    // A line of exactly 4096 bytes gives one piece and no empty one after it, since the next
    // start, 4096, is no longer below the size.
    for (size_t at = 0; at < line.size(); at += kLongest) lines.push_back(line.substr(at, kLongest));
  }
  return lines;
}

TEST_F(PageFileTest, LinesAcrossBlockBoundariesComeWhole) {
  // The fixed seed makes the same bytes on each run, so a reported round can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::string bytes;
    while (bytes.size() < 100000) {
      // About one line in five may reach 8999 bytes, which is three pieces (4096, 4096, 807); the
      // others stay below 200.
      size_t length = random() % 5 == 0 ? random() % 9000 : random() % 200;
      for (size_t i = 0; i < length; ++i) bytes += static_cast<char>('a' + random() % 26);
      bytes += random() % 3 == 0 ? "\r\n" : "\n";
    }
    if (round % 2) bytes += "no line end";
    ASSERT_EQ(Read(bytes), Reference(bytes)) << "round " << round;
  }
}

TEST_F(PageFileTest, PathsAreMappedOntoTheHost) {
  Write("index.html", "x\n");
  PageFile page;
  EXPECT_TRUE(page.Open(root_ + "\\INDEX.HTML"));
  EXPECT_TRUE(page.Open(root_ + "\\index.html")) << "a second open closes the first file";
  EXPECT_TRUE(page.is_open());
  page.Close();
  EXPECT_FALSE(page.is_open());
  // Closing a page that is already closed must do no harm.
  page.Close();
}

TEST_F(PageFileTest, WhatIsNotARegularFileIsNotOpened) {
  mkdir((root_ + "/dir.html").c_str(), 0755);
  mkfifo((root_ + "/pipe.html").c_str(), 0644);
  PageFile page;
  EXPECT_FALSE(page.Open(root_ + "\\MISSING.HTML"));
  EXPECT_FALSE(page.Open(root_ + "\\DIR.HTML"));
  // Opening a pipe for reading normally waits for a writer, and none exists here, so an open that
  // waited would hang the test.
  EXPECT_FALSE(page.Open(root_ + "\\PIPE.HTML"));
  EXPECT_FALSE(page.Open(root_ + "\\" + std::string(5000, 'L') + ".HTML"));
  // The view is 12 bytes long with a zero after "/tmp/a"; a C string made from it would name a
  // different, shorter path.
  EXPECT_FALSE(page.Open(std::string_view("/tmp/a\0.html", 12)));
  EXPECT_FALSE(page.is_open());
  std::string_view line;
  EXPECT_FALSE(page.ReadLine(&line));
}

TEST_F(PageFileTest, AFailingStatusQueryClosesTheFile) {
  Write("page.html", "x\n");
  // The status query fails after the file itself was opened, so the refusal must also release the
  // descriptor, which TearDown() checks.
  file_ops().fstat = [](int, struct stat*) { errno = EIO; return -1; };
  PageFile page;
  EXPECT_FALSE(page.Open(root_ + "\\PAGE.HTML"));
}

TEST_F(PageFileTest, AReadErrorEndsTheLinesAndIsTold) {
  Write("page.html", "first\nsecond\n");
  voq::testing::read_piece = 6;  // "first\n"
  voq::testing::failing_read = 2;
  // The counter is global and is reset so that the failure falls on this test's second read, after
  // "first\n" has arrived.
  voq::testing::reads_made = 0;
  file_ops().read = voq::testing::ChoppyRead;
  PageFile page;
  ASSERT_TRUE(page.Open(root_ + "\\PAGE.HTML"));
  std::string_view line;
  ASSERT_TRUE(page.ReadLine(&line));
  EXPECT_EQ(line, "first");
  EXPECT_FALSE(page.ReadLine(&line));
  EXPECT_TRUE(page.failed());
}

TEST_F(PageFileTest, ShortReadsStillGiveWholeLines) {
  Write("page.html", "alpha\r\nbeta\ngamma");
  // One byte per read puts the "\r" and "\n" of "alpha" into separate reads, so the line end must
  // be recognized across them.
  file_ops().read = [](int fd, void* buffer, size_t) { return real_file_ops().read(fd, buffer, 1); };
  PageFile page;
  ASSERT_TRUE(page.Open(root_ + "\\PAGE.HTML"));
  Lines lines;
  std::string_view line;
  while (page.ReadLine(&line)) lines.emplace_back(line);
  EXPECT_EQ(lines, (Lines{"alpha", "beta", "gamma"}));
}

// Text lines are the lines cut at their first zero byte, wherever the
// zero bytes fall: in the first line, at a block's edge, in a long line's
// pieces, with reads of any size.
TEST_F(PageFileTest, TextLinesEndAtTheirFirstZeroByte) {
  std::mt19937 random(11);
  const char alphabet[] = {'a', 'b', '\0', '\n', '\r', '<', '&'};
  for (int round = 0; round < 60; ++round) {
    std::string bytes;
    size_t length = random() % 3 == 0 ? 3 * kLongest + random() % 9000 : random() % 200;
    for (size_t i = 0; i < length; ++i)
      bytes += random() % 50 == 0 ? alphabet[random() % 7] : static_cast<char>('a' + random() % 26);
    // A run of 4101 x's is followed by a zero byte, so the zero lies beyond the first 4096 bytes
    // of its line.
    if (round % 7 == 0) bytes.insert(bytes.size() / 2, std::string(kLongest + 5, 'x') + '\0');
    Write("page.html", bytes);
    // Static, so that the lambda can use it without a capture.
    static size_t step;
    // Every third round limits reads to between 1 and 50 bytes; the others allow up to a megabyte.
    step = round % 3 == 0 ? 1 + random() % 50 : 1 << 20;
    file_ops().read = [](int fd, void* buffer, size_t size) {
      return real_file_ops().read(fd, buffer, size < step ? size : step);
    };
    Lines whole, text;
    std::string_view line;
    {
      PageFile page;
      // The expected lines come from ReadLine(), with each piece cut on its own: a zero in one
      // piece of a long line does not drop the pieces after it. Without a zero, find() gives npos
      // and substr() keeps the whole piece.
      ASSERT_TRUE(page.Open(root_ + "\\PAGE.HTML"));
      while (page.ReadLine(&line)) whole.emplace_back(line.substr(0, line.find('\0')));
    }
    {
      PageFile page;
      ASSERT_TRUE(page.Open(root_ + "\\PAGE.HTML"));
      while (page.ReadTextLine(&line)) text.emplace_back(line);
    }
    file_ops() = real_file_ops();
    ASSERT_EQ(text, whole) << round;
  }
  // ReadLine() itself does not cut at zero bytes; it returns them as part of the line.
  EXPECT_EQ(Read(std::string("\0\nab\0c\n\0", 8)), (Lines{std::string("\0", 1), std::string("ab\0c", 4), std::string("\0", 1)}));
}

// A file's bytes held in memory give the lines the file gives, read either
// way, whatever the line ends, lengths and zero bytes: a page served from
// memory writes what the file would.
TEST_F(PageFileTest, TextInMemoryGivesTheFilesLines) {
  std::mt19937 random(13);
  const char alphabet[] = {'a', '\0', '\n', '\r', '<'};
  std::vector<std::string> cases = {"", "\n", "a", "a\r\n\r\nb", std::string(kLongest, 'x') + "\r\n",
                                    std::string(kLongest + 1, 'y'), std::string(3 * kLongest, 'z') + "\n\0"};
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    size_t length = random() % 3 == 0 ? 2 * kLongest + random() % 9000 : random() % 300;
    for (size_t i = 0; i < length; ++i)
      bytes += random() % 20 == 0 ? alphabet[random() % 5] : static_cast<char>('a' + random() % 26);
    cases.push_back(bytes);
  }
  for (const std::string& bytes : cases) {
    Write("page.html", bytes);
    for (bool text_lines : {false, true}) {
      Lines from_file, from_memory;
      std::string_view line;
      PageFile page;
      ASSERT_TRUE(page.Open(root_ + "\\PAGE.HTML"));
      while (text_lines ? page.ReadTextLine(&line) : page.ReadLine(&line)) from_file.emplace_back(line);
      // The page still has its file open here; switching to memory must let go of that descriptor.
      page.OpenText(bytes);
      EXPECT_TRUE(page.is_open());
      while (text_lines ? page.ReadTextLine(&line) : page.ReadLine(&line)) from_memory.emplace_back(line);
      EXPECT_FALSE(page.failed());
      page.Close();
      EXPECT_FALSE(page.is_open());
      ASSERT_EQ(from_memory, from_file) << bytes.size() << " bytes";
    }
  }
}

// A page held whole, from its file (beyond the block too) or from memory
// with or without its text lines' spans, gives its text lines again from
// the first after Rewind(), as a page with blocks is read a second time.
TEST_F(PageFileTest, AHeldPageGivesItsLinesAgainFromTheFirst) {
  const std::string cases[] = {"", "one\r\ntwo\nzero" + std::string(1, '\0') + "cut\nlast",
                               std::string(kLongest + 7, 'w') + "\n" + std::string(1, '\0') + "x\n",
                               std::string(20000, 'a') + "\n" + std::string(30000, 'b') + "\nend"};
  for (const std::string& bytes : cases) {
    Write("page.html", bytes);
    Lines expected;
    std::string_view line;
    std::vector<LineSpan> spans;
    {
      PageFile page;
      ASSERT_TRUE(page.Open(root_ + "\\PAGE.HTML"));
      while (page.ReadTextLine(&line)) expected.emplace_back(line);
    }
    // The spans a kept page holds: offsets into its bytes.
    {
      PageFile page;
      page.OpenText(bytes);
      // The subtraction is valid only because lines read from memory point into the caller's
      // bytes, so those bytes must outlive the page's use of them. In the second case "one",
      // "two", "zero" and "last" become {0, 3}, {5, 3}, {9, 4} and {18, 4}.
      while (page.ReadTextLine(&line))
        spans.push_back({static_cast<uint32_t>(line.data() - bytes.data()), static_cast<uint32_t>(line.size())});
    }
    // Source 0 is the file, 1 the bytes alone, 2 the bytes with their spans.
    for (int source = 0; source < 3; ++source) {
      PageFile page;
      if (source == 0) {
        ASSERT_TRUE(page.Open(root_ + "\\PAGE.HTML"));
      } else if (source == 1) {
        page.OpenText(bytes);
      } else {
        page.OpenText(bytes, spans.data(), spans.size());
      }
      ASSERT_TRUE(page.HoldWhole());
      Lines first, again;
      // The count is tested before the read, so no third line is consumed and Rewind() starts from
      // the middle of longer pages.
      for (int i = 0; i < 2 && page.ReadTextLine(&line); ++i) first.emplace_back(line);
      page.Rewind();
      while (page.ReadTextLine(&line)) again.emplace_back(line);
      EXPECT_FALSE(page.failed());
      EXPECT_EQ(again, expected) << bytes.size() << " bytes, source " << source;
      // The minimum covers the empty page, which has fewer than two lines to compare.
      EXPECT_EQ(first, Lines(expected.begin(), expected.begin() + std::min<size_t>(2, expected.size())));
    }
  }
}

// A look finds the page as Open() does and tells its state; a whole read
// gives the bytes and the same state, and refuses what does not fit.
TEST_F(PageFileTest, APageIsLookedAtAndReadWhole) {
  Write("page.html", "one\ntwo\n");
  HostPath host;
  PageIdentity seen, read;
  // The offset passed is where "page.html" begins, just past the root and its separator.
  ASSERT_TRUE(LookAtPage(root_ + "\\page.html", root_.size() + 1, &host, &seen));
  EXPECT_EQ(host.view(), root_ + "/page.html");
  EXPECT_EQ(seen.size, 8);
  char buffer[16];
  size_t size = 0;
  // Room for 8 bytes is an exact fit for the file's 8 and must be enough.
  ASSERT_TRUE(ReadWholePage(host, buffer, 8, &size, &read));
  EXPECT_EQ(std::string(buffer, size), "one\ntwo\n");
  EXPECT_TRUE(SameState(seen, read));
  EXPECT_FALSE(ReadWholePage(host, buffer, 7, &size, &read)) << "a byte more than room was made for";
  mkdir((root_ + "/dir.htm").c_str(), 0755);
  EXPECT_FALSE(LookAtPage(root_ + "/dir.htm", kNoFold, &host, &seen));
  EXPECT_FALSE(LookAtPage(root_ + "/none.htm", kNoFold, &host, &seen));
}

}  // namespace
}  // namespace voq::platform
