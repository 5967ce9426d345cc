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

// The lowest free descriptor is the one a new file gets. In a process that
// was started with standard input, output or error closed, that is 0, 1 or
// 2, and whatever the interpreter or the program then writes to stdout or
// stderr (a CGI program's whole page) would land in the file: in the
// counters, say. Such a descriptor is moved above 2 and its number left
// closed, as the process found it, so that the next open moves again; a
// process started so is rare, and pays two calls more for each open. The
// low descriptor closed here is one of a file opened this moment, which
// holds no lock of this process (locked_file.cpp: no second descriptor of a
// locked file is ever opened).
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

int OpenFile(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 || fd > 2) return fd;
  int moved = AboveStandardStreams(fd);
  // No descriptor above 2 to be had: a file that this open created is
  // nobody's, and is removed again.
  if (moved < 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
    int error = errno;
    ::unlink(path);
    errno = error;
  }
  return moved;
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
int MakeDir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

// Every row by its name, so that the table reads as what each row does.
constexpr FileOps RealFileOps() {
  FileOps table{};
  table.open = OpenFile;
  table.read = ReadFile;
  table.write = WriteFile;
  table.flush_for_rename = FlushForRename;
  table.close = CloseFile;
  table.rename = RenameFile;
  table.unlink = UnlinkFile;
  table.lock = LockFile;
  table.fstat = StatOpenFile;
  table.stat = StatFile;
  table.link = LinkFile;
  table.write_at = WriteFileAt;
  table.read_link = ReadLink;
  table.fchown = ChangeOwner;
  table.fchmod = ChangeMode;
  table.ftruncate = Truncate;
  table.open_dir = OpenDir;
  table.read_dir = ReadDir;
  table.close_dir = CloseDir;
  table.signal = Signal;
  table.lstat = StatLink;
  table.make_dir = MakeDir;
  return table;
}

constexpr FileOps kRealFileOps = RealFileOps();

FileOps ops = kRealFileOps;

}  // namespace

FileOps& file_ops() { return ops; }
const FileOps& real_file_ops() { return kRealFileOps; }

bool WriteAll(int fd, const void* data, size_t size, off_t offset) {
  const FileOps& table = file_ops();
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // The rows retry an interrupted call themselves; 0 would repeat for
    // ever: the device takes nothing more.
    long n = offset == kAtPosition ? table.write(fd, next, size) : table.write_at(fd, next, size, offset);
    if (n <= 0) return false;
    next += n;
    size -= static_cast<size_t>(n);
    if (offset != kAtPosition) offset += n;
  }
  return true;
}

}  // namespace voq::platform
