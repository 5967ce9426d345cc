/*
 * Each case puts its bytes in a temporary file, makes that file the process's stdin and compares
 * what successive ReadLine calls return with the expected pieces. One StdInput serves all reads of
 * a case, so a piece also shows where the previous read stopped.
 */
#include "platform/process_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace voq::platform {
namespace {

// Standard input from a file of `bytes`, read in pieces of the given sizes.
std::vector<std::string> Pieces(const std::string& bytes, const std::vector<size_t>& sizes) {
  char path[] = "/tmp/voq-stdin-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  EXPECT_NE(std::freopen(path, "r", stdin), nullptr);
  // The open stream keeps the file readable after its name is gone.
  unlink(path);
  StdInput in;
  std::vector<std::string> pieces;
  for (size_t size : sizes) {
    // Eight guard bytes follow the permitted size, so a write just past it shows up.
    std::string buffer(size + 8, 'x');
    size_t n = in.ReadLine(buffer.data(), size);
    EXPECT_LE(n, size);
    EXPECT_EQ(buffer.substr(size), std::string(8, 'x')) << "nothing is written past max";
    pieces.push_back(buffer.substr(0, n));
  }
  EXPECT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  return pieces;
}

using V = std::vector<std::string>;

TEST(StdInput, ReadsAtMostMaxCharactersAndStopsAfterALineFeed) {
  EXPECT_EQ(Pieces("a=1&b=2", {100}), V({"a=1&b=2"}));
  EXPECT_EQ(Pieces("a=1&b=2", {3, 3, 3}), V({"a=1", "&b=", "2"}));
  EXPECT_EQ(Pieces("abc", {3, 1}), V({"abc", ""}));
  EXPECT_EQ(Pieces("ab\ncd\n", {100, 100, 100}), V({"ab\n", "cd\n", ""}));
  EXPECT_EQ(Pieces("ab\ncd", {3, 2}), V({"ab\n", "cd"}));
  // The line feed is the fourth character, so a maximum of 3 leaves it for the next read.
  EXPECT_EQ(Pieces("abc\n", {3, 3}), V({"abc", "\n"}));
  EXPECT_EQ(Pieces("\n\n", {5, 5, 5}), V({"\n", "\n", ""}));
  EXPECT_EQ(Pieces("xyz", {1, 1, 1, 1}), V({"x", "y", "z", ""}));
  // A maximum of 0 consumes nothing: the next read still starts at x.
  EXPECT_EQ(Pieces("xyz", {0, 2}), V({"", "xy"}));
  EXPECT_EQ(Pieces("", {10}), V({""}));
}

TEST(StdInput, ZeroBytesAreCharactersLikeAnyOther) {
  // The explicit length keeps the text from ending at its first zero byte.
  const std::string text("a\0b\0\0c\n\0d", 9);
  EXPECT_EQ(Pieces(text, {100, 100}), V({std::string("a\0b\0\0c\n", 7), std::string("\0d", 2)}));
  EXPECT_EQ(Pieces(text, {4, 4}), V({std::string("a\0b\0", 4), std::string("\0c\n", 3)}));
  EXPECT_EQ(Pieces(std::string(5, '\0'), {5}), V({std::string(5, '\0')}));
}

TEST(StdInput, ALongBodyIsReadWhole) {
  std::string body;
  for (int i = 0; body.size() < 4096; ++i) body += "f" + std::to_string(i) + "=v%2B" + std::to_string(i) + "&";
  // Cut to exactly 4096, the first read must stop at its maximum, without a line feed, and leave
  // "rest" unread.
  body.resize(4096);
  EXPECT_EQ(Pieces(body + "rest", {4096, 100}), V({body, "rest"}));
}

}  // namespace
}  // namespace voq::platform
