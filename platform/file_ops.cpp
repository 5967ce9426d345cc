#include "platform/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace voq::platform {

namespace {

int OpenFile(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}
long ReadFile(int fd, void* buffer, size_t size) {
  long n;
  do n = ::read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}
long WriteFile(int fd, const void* buffer, size_t size) {
  long n;
  do n = ::write(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}
int LockFile(int fd, int command, struct flock* region) {
  int rc;
  do rc = ::fcntl(fd, command, region);
  while (rc < 0 && errno == EINTR);
  return rc;
}

constexpr FileOps kRealFileOps = {
    OpenFile, ReadFile, WriteFile, ::fsync, ::close, ::rename, ::unlink, LockFile, ::fstat, ::stat, ::link,
};

FileOps ops = kRealFileOps;

}  // namespace

FileOps& file_ops() { return ops; }
const FileOps& real_file_ops() { return kRealFileOps; }

}  // namespace voq::platform
