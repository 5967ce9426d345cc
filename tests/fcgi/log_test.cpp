#include "fcgi/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace voq::fcgi {
namespace {

// What one Log call writes, read back from a pipe.
std::string Logged(const char* program, int error, const char* text) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  SetLogDescriptor(ends[1]);
  Log(Level::kError, program, error, "%s", text);
  SetLogDescriptor(2);
  close(ends[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  close(ends[0]);
  return got;
}

TEST(FcgiLog, OneLineWithItsFields) {
  std::string line = Logged("/srv/a.rexx", ENOENT, "cannot be read");
  std::string head = "voqserv-fcgi[" + std::to_string(getpid()) + "]: error: ";
  EXPECT_EQ(line, head + "/srv/a.rexx: cannot be read: No such file or directory\n");
}

TEST(FcgiLog, AForgedLineEndStaysInItsLine) {
  // A file named by a local user, or a peer's text, cannot add a line of
  // its own to the pool's log.
  std::string line = Logged("/srv/x\nvoqserv-fcgi[1]: notice: fake.rexx", 0, "a\r\nb\x1b[2J");
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST(FcgiLog, ALongLineIsCutAndStillEnds) {
  std::string line = Logged(nullptr, 0, std::string(10000, 'x').c_str());
  EXPECT_LE(line.size(), 2048u);
  EXPECT_EQ(line.back(), '\n');
}

}  // namespace
}  // namespace voq::fcgi
