#include "platform/locked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_ops.h"

namespace voq::platform {

namespace {

// Each retry follows a replacement that another process completed while this
// one waited for the lock: every retry is another writer's progress, and the
// bound only stops a process that an endless stream of writers keeps out.
constexpr int kOpenAttempts = 1000;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool WriteWhole(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    long n = file_ops().write(fd, next, size);
    if (n <= 0) return false;  // 0 would repeat for ever: the device takes nothing more
    next += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The path with ".<process id>.new" added: one name per process, so that
// writers never share a temporary file even where no lock orders them.
bool TemporaryName(std::string_view path, char* out, size_t capacity) {
  char digits[24];
  std::string_view pid(digits, static_cast<size_t>(std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(getpid()))));
  if (path.size() + pid.size() + 6 >= capacity) return false;
  size_t n = 0;
  std::memcpy(out + n, path.data(), path.size());
  n += path.size();
  out[n++] = '.';
  std::memcpy(out + n, pid.data(), pid.size());
  n += pid.size();
  std::memcpy(out + n, ".new", 5);
  return true;
}

}  // namespace

LockedFile::Outcome LockedFile::OpenShared(std::string_view path) { return Open(path, false); }
LockedFile::Outcome LockedFile::OpenExclusive(std::string_view path) { return Open(path, true); }

LockedFile::Outcome LockedFile::Open(std::string_view path, bool exclusive) {
  Close();
  if (!MapHostPath(path, &path_)) return kUnavailable;
  const FileOps& ops = file_ops();
  // O_NONBLOCK: a pipe put where the file belongs must not hang the request.
  int flags = (exclusive ? O_RDWR : O_RDONLY) | O_NONBLOCK;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = ops.open(path_.c_str(), flags, 0);
    if (fd < 0) {
      if (errno != ENOENT) return kUnavailable;
      mapped_ = true;  // Replace() may create it
      return kMissing;
    }
    struct flock region;
    std::memset(&region, 0, sizeof region);
    region.l_type = exclusive ? F_WRLCK : F_RDLCK;
    region.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however it grows
    struct stat held;
    if (ops.lock(fd, F_SETLKW, &region) != 0 || ops.fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ops.close(fd);
      return kFailed;
    }
    // A lock on a file that a rename has since replaced protects nothing: the
    // file that counts is the one the path names now.
    struct stat named;
    if (ops.stat(path_.c_str(), &named) == 0 && SameFile(held, named)) {
      fd_ = fd;
      mapped_ = true;
      mode_ = held.st_mode & 0777;
      return kDone;
    }
    ops.close(fd);
  }
  return kFailed;
}

long LockedFile::ReadAll(void* buffer, size_t capacity) {
  if (fd_ < 0) return 0;  // a missing file reads as empty
  char* into = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < capacity) {
    long n = file_ops().read(fd_, into + total, capacity - total);
    if (n < 0) return -1;
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<long>(total);
}

bool LockedFile::WriteTemporary(const char* name, const void* data, size_t size) {
  const FileOps& ops = file_ops();
  int flags = O_WRONLY | O_CREAT | O_EXCL;
  int fd = ops.open(name, flags, mode_);
  if (fd < 0 && errno == EEXIST) {
    // Left behind by an earlier process of the same id that died mid-save.
    ops.unlink(name);
    fd = ops.open(name, flags, mode_);
  }
  if (fd < 0) return false;
  // Flushed before the rename: otherwise a power cut could leave the new name
  // pointing at contents that never reached the disk.
  bool written = WriteWhole(fd, data, size) && ops.fsync(fd) == 0;
  bool closed = ops.close(fd) == 0;  // a network file system reports late write errors here
  if (written && closed) return true;
  ops.unlink(name);
  return false;
}

LockedFile::Outcome LockedFile::Replace(const void* data, size_t size) {
  if (!mapped_) return kFailed;
  const FileOps& ops = file_ops();
  char temporary[HostPath::kCapacity + 32];
  if (!TemporaryName(path_.view(), temporary, sizeof temporary)) return kFailed;
  if (!WriteTemporary(temporary, data, size)) return kFailed;

  if (fd_ >= 0) {
    if (ops.rename(temporary, path_.c_str()) == 0) return kDone;
    ops.unlink(temporary);
    return kFailed;
  }

  // The file was missing, so no lock orders this writer against another one
  // that found it missing too: link() takes the name only while it is still
  // free, and the loser starts over and merges with the winner's file.
  int rc = ops.link(temporary, path_.c_str());
  int error = errno;
  if (rc != 0 && (error == EPERM || error == EOPNOTSUPP)) {
    // A file system without hard links: the rename is the best it offers.
    if (ops.rename(temporary, path_.c_str()) == 0) return kDone;
    ops.unlink(temporary);
    return kFailed;
  }
  ops.unlink(temporary);
  if (rc == 0) return kDone;
  return error == EEXIST ? kRaced : kFailed;
}

LockedFile::Outcome LockedFile::Overwrite(size_t offset, const void* data, size_t size) {
  if (fd_ < 0 || offset / kSector != (offset + size - 1) / kSector) return kFailed;
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    long n = file_ops().write_at(fd_, next, size, static_cast<off_t>(offset));
    if (n <= 0) return kFailed;
    next += n;
    offset += static_cast<size_t>(n);
    size -= static_cast<size_t>(n);
  }
  return kDone;
}

void LockedFile::Close() {
  if (fd_ >= 0) file_ops().close(fd_);  // a file only read from has nothing left to report
  fd_ = -1;
  mapped_ = false;
  mode_ = 0666;
}

}  // namespace voq::platform
