// The package's route to the host's files. Every file system call goes through
// this table, so that a test can make any one of them fail.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>

namespace voq::platform {

// Each row is named for what it does; file_ops.cpp fills every row by its
// name, and a test's table starts from the real one and replaces rows by
// name, so that no row depends on its place.
struct FileOps {
  // open, with O_CLOEXEC; never descriptor 0, 1 or 2 (file_ops.cpp).
  int (*open)(const char* path, int flags, mode_t mode);
  long (*read)(int fd, void* buffer, size_t size);
  long (*write)(int fd, const void* buffer, size_t size);
  // Makes written data safe to rename over another file: after a power cut
  // the name leads to the old contents or all of the new (file_ops.cpp).
  int (*flush_for_rename)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // fcntl F_SETLK, F_SETLKW, F_GETLK. A record lock is the process's, on
  // the file: closing ANY descriptor of the file drops it (locked_file.cpp).
  int (*lock)(int fd, int command, struct flock* region);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*link)(const char* existing, const char* name);  // fails with EEXIST when `name` is taken
  long (*write_at)(int fd, const void* buffer, size_t size, off_t offset);  // pwrite
  long (*read_link)(const char* path, char* buffer, size_t size);  // readlink: fails with EINVAL on a non-link
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*ftruncate)(int fd, off_t size);
  DIR* (*open_dir)(const char* path);
  struct dirent* (*read_dir)(DIR* listing);  // null at the end, or on an error
  int (*close_dir)(DIR* listing);
  int (*signal)(pid_t process, int number);  // kill: with 0, only whether the process exists (ESRCH: it does not)
  int (*lstat)(const char* path, struct stat* info);  // a symbolic link itself, not the file it leads to
  int (*make_dir)(const char* path, mode_t mode);     // mkdir: fails with EEXIST when the name is taken
};

// The table in use; tests replace entries and restore real_file_ops().
FileOps& file_ops();
const FileOps& real_file_ops();

// Where WriteAll() writes when given no offset: at the file's position.
inline constexpr off_t kAtPosition = -1;

// Writes all `size` bytes of `data` through the table: at `offset` (write_at)
// or, with kAtPosition, at the file's position (write). False when a write
// fails or takes nothing (a full device), with some of the data perhaps
// written.
bool WriteAll(int fd, const void* data, size_t size, off_t offset = kAtPosition);

}  // namespace voq::platform
