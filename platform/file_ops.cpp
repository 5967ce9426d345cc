#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/vfs.h>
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
long WriteFileAt(int fd, const void* buffer, size_t size, off_t offset) {
  long n;
  do n = ::pwrite(fd, buffer, size, offset);
  while (n < 0 && errno == EINTR);
  return n;
}
int LockFile(int fd, int command, struct flock* region) {
  int rc;
  do rc = ::fcntl(fd, command, region);
  while (rc < 0 && errno == EINTR);
  return rc;
}

// File systems that journal (or copy on write) their metadata in order: the
// new file's blocks are recorded no later than a rename that follows, so
// data that reached the disk before the rename is there whenever the rename
// is.
// clang-format off
constexpr unsigned long kOrderedFileSystems[] = {
  0xEF53,      // ext3, ext4
  0x58465342,  // XFS
  0x9123683E,  // Btrfs
  0x01021994,  // tmpfs: nothing reaches a disk at all
};
// clang-format on

bool OrdersMetadata(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return false;
  for (unsigned long type : kOrderedFileSystems)
    if (static_cast<unsigned long>(info.f_type) == type) return true;
  return false;
}

// Makes a file that is about to be renamed over another one safe to rename:
// after a power cut, the name must lead to the old contents or to all of the
// new. Where the file system orders its metadata, writing the data out and
// waiting for the disk is enough, and spares every save a journal commit;
// elsewhere (a network file system above all) only fsync makes the data
// stable before the rename.
int FlushForRename(int fd) {
  if (!OrdersMetadata(fd)) return ::fsync(fd);
  constexpr unsigned kWriteAndWait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  int rc;
  do rc = ::sync_file_range(fd, 0, 0, kWriteAndWait);
  while (rc < 0 && errno == EINTR);
  return rc;
}

// The table holds functions of the library's own rather than the C library's
// addresses: the loader would have to look each of those up at every load,
// while a call through the library's own links is resolved only when made.
int CloseFile(int fd) { return ::close(fd); }
int RenameFile(const char* from, const char* to) { return ::rename(from, to); }
int UnlinkFile(const char* path) { return ::unlink(path); }
int StatOpenFile(int fd, struct stat* info) { return ::fstat(fd, info); }
int StatFile(const char* path, struct stat* info) { return ::stat(path, info); }
int StatLink(const char* path, struct stat* info) { return ::lstat(path, info); }
int LinkFile(const char* existing, const char* name) { return ::link(existing, name); }
long ReadLink(const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); }
int ChangeOwner(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int ChangeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int Truncate(int fd, off_t size) {
  int rc;
  do rc = ::ftruncate(fd, size);
  while (rc < 0 && errno == EINTR);
  return rc;
}

DIR* OpenDir(const char* path) { return ::opendir(path); }
struct dirent* ReadDir(DIR* listing) { return ::readdir(listing); }
int CloseDir(DIR* listing) { return ::closedir(listing); }
int Signal(pid_t process, int number) { return ::kill(process, number); }

constexpr FileOps kRealFileOps = {
    OpenFile, ReadFile, WriteFile, FlushForRename, CloseFile, RenameFile,
    UnlinkFile, LockFile, StatOpenFile, StatFile, LinkFile, WriteFileAt,
    ReadLink, ChangeOwner, ChangeMode, Truncate, OpenDir, ReadDir, CloseDir, Signal, StatLink,
};

FileOps ops = kRealFileOps;

}  // namespace

FileOps& file_ops() { return ops; }
const FileOps& real_file_ops() { return kRealFileOps; }

}  // namespace voq::platform
