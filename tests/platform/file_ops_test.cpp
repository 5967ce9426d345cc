#include "platform/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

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
    EXPECT_EQ(real_file_ops().flush_for_rename(fd), 0) << dir;
    real_file_ops().close(fd);
    unlink(pattern.c_str());
  }
  int closed[2];
  ASSERT_EQ(pipe(closed), 0);
  close(closed[0]);
  close(closed[1]);
  EXPECT_NE(real_file_ops().flush_for_rename(closed[0]), 0);
  EXPECT_EQ(errno, EBADF);
}

// A process started with standard input, output or error closed: a file it
// opens gets a descriptor above 2, closed on exec, and the closed ones stay
// closed, so that nothing written to stdout or stderr reaches the file.
TEST(OpenFile, NeverHandsOutTheStandardStreamsDescriptors) {
  const std::vector<std::vector<int>> kClosed = {{0}, {1}, {2}, {0, 1, 2}};
  char pattern[] = "/tmp/voq-low-XXXXXX";
  int scratch = mkstemp(pattern);
  ASSERT_GE(scratch, 0);
  close(scratch);
  for (const std::vector<int>& closed : kClosed) {
    int saved[3];
    for (int fd : closed) {
      saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      close(fd);
    }
    int fd = real_file_ops().open(pattern, O_RDWR, 0);
    int flags = fcntl(fd, F_GETFD);
    std::vector<int> still_closed;
    for (int low : closed)
      if (fcntl(low, F_GETFD) < 0 && errno == EBADF) still_closed.push_back(low);
    bool written = WriteAll(fd, "page", 4);
    real_file_ops().close(fd);
    for (int low : closed) {
      dup2(saved[low], low);
      close(saved[low]);
    }
    EXPECT_GT(fd, 2) << "closed: " << closed.front() << " of " << closed.size();
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0);
    EXPECT_EQ(still_closed, closed);
    EXPECT_TRUE(written);
  }
  unlink(pattern);
}

// With no descriptor above 2 to be had, such an open fails, and a file it
// created is removed again rather than left behind unnamed by any list.
TEST(OpenFile, RemovesTheFileItCreatedWhenNoHighDescriptorIsFree) {
  char dir[] = "/tmp/voq-low-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/new";
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  int saved = fcntl(0, F_DUPFD_CLOEXEC, 10);
  close(0);
  struct rlimit three = limit;
  three.rlim_cur = 3;
  setrlimit(RLIMIT_NOFILE, &three);
  int fd = real_file_ops().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  int error = errno;
  setrlimit(RLIMIT_NOFILE, &limit);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(fd, -1);
  EXPECT_NE(error, 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the created file is gone";
  rmdir(dir);
}

// A write that takes a few bytes at a time is carried on until all are
// written, at the file's position and at an offset alike; one that takes
// nothing, or fails, ends the write.
TEST(WriteAll, WritesEveryByteOrReportsTheFailure) {
  struct Case {
    long (*write)(int, const void*, size_t);
    long (*write_at)(int, const void*, size_t, off_t);
    bool written;
  };
  const Case kCases[] = {
      {[](int fd, const void* b, size_t n) { return real_file_ops().write(fd, b, n < 3 ? n : 3); },
       [](int fd, const void* b, size_t n, off_t at) { return real_file_ops().write_at(fd, b, n < 3 ? n : 3, at); },
       true},
      {[](int, const void*, size_t) { return 0L; }, [](int, const void*, size_t, off_t) { return 0L; }, false},
      {[](int, const void*, size_t) {
         errno = EIO;
         return -1L;
       },
       [](int, const void*, size_t, off_t) {
         errno = EIO;
         return -1L;
       },
       false},
  };
  char pattern[] = "/tmp/voq-write-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  for (const Case& c : kCases) {
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    file_ops().write = c.write;
    file_ops().write_at = c.write_at;
    bool at_position = WriteAll(fd, "0123456789", 10);
    bool at_offset = WriteAll(fd, "abcdefg", 7, 2);
    file_ops() = real_file_ops();
    EXPECT_EQ(at_position, c.written);
    EXPECT_EQ(at_offset, c.written);
    if (!c.written) continue;
    char back[16] = {};
    EXPECT_EQ(pread(fd, back, sizeof back, 0), 10);
    EXPECT_EQ(std::string(back, 10), "01abcdefg9");
  }
  close(fd);
  unlink(pattern);
}

}  // namespace
}  // namespace voq::platform
