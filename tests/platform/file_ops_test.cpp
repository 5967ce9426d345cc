#include "platform/file_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace voq::platform {
namespace {

// The flush before a rename works wherever the package's data may live: a
// disk's file system (the scratch directory), memory (/dev/shm), and on
// anything else it is fsync itself. A descriptor that is not open fails.
TEST(FlushForRename, WritesTheDataOutOnEveryFileSystem) {
  for (std::string dir : {"/tmp", "/dev/shm", "."}) {
    std::string pattern = dir + "/voq-flush-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) continue;  // no such file system here
    ASSERT_EQ(real_file_ops().write(fd, "table", 5), 5);
    EXPECT_EQ(real_file_ops().fsync(fd), 0) << dir;
    real_file_ops().close(fd);
    unlink(pattern.c_str());
  }
  int closed[2];
  ASSERT_EQ(pipe(closed), 0);
  close(closed[0]);
  close(closed[1]);
  EXPECT_NE(real_file_ops().fsync(closed[0]), 0);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace voq::platform
