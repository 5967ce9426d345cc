// The package's route to the host's files. Every file system call goes through
// this table, so that a test can make any one of them fail.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>

namespace voq::platform {

struct FileOps {
  int (*open)(const char* path, int flags, mode_t mode);
  long (*read)(int fd, void* buffer, size_t size);
  long (*write)(int fd, const void* buffer, size_t size);
  int (*fsync)(int fd);  // makes written data safe to rename over another file (file_ops.cpp)
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*lock)(int fd, int command, struct flock* region);  // fcntl F_SETLK, F_SETLKW, F_GETLK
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
};

// The table in use; tests replace entries and restore real_file_ops().
FileOps& file_ops();
const FileOps& real_file_ops();

}  // namespace voq::platform
