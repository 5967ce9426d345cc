#include "platform/file_keeping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/file_ops.h"
#include "platform/host_path.h"
#include "platform/locked_file.h"
#include "platform/memory.h"
#include "platform/upload_store.h"

namespace voq::platform {

namespace {

// An exclusive lock on the whole file, tried until `wait_ms` has passed.
bool LockWhole(int fd, long wait_ms) {
  struct flock region;
  std::memset(&region, 0, sizeof region);
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  struct timespec pause = {0, 1000000};  // 1 ms, doubling to 64 ms
  long waited_ms = 0;
  for (;;) {
    if (file_ops().lock(fd, F_SETLK, &region) == 0) return true;
    if ((errno != EAGAIN && errno != EACCES) || waited_ms >= wait_ms) return false;
    nanosleep(&pause, nullptr);
    waited_ms += pause.tv_nsec / 1000000;
    if (pause.tv_nsec < 64000000) pause.tv_nsec *= 2;
  }
}

// Opens `path` for appending, creating it, never through another user's
// link; the descriptor, or -1 with `*why` set.
int OpenForAppend(const char* path, const char** why) {
  const FileOps& ops = file_ops();
  // O_NONBLOCK: a pipe put where the file belongs must not hang the request.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK;
  int fd = ops.open(path, kFlags | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == ELOOP) {
    char followed[HostPath::kCapacity];
    switch (FollowTrustedLinks(path, followed)) {
      case LinkCheck::kFollowed: break;
      case LinkCheck::kUntrusted: *why = "it is a link of another user"; return -1;
      case LinkCheck::kUnresolved: *why = "its link cannot be followed"; return -1;
    }
    fd = ops.open(followed, kFlags | O_NOFOLLOW, 0666);
  }
  if (fd < 0) *why = std::strerror(errno);
  return fd;
}

}  // namespace

const char* AppendLine(const char* path, std::string_view text, long wait_ms) {
  const char* why = nullptr;
  int fd = OpenForAppend(path, &why);
  if (fd < 0) return why;
  struct stat held;
  // A file with other names may be another user's through a hard link.
  if (file_ops().fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    why = "it is not a regular file";
  } else if (held.st_nlink > 1 && !IsTrustedOwner(held.st_uid)) {
    why = "it has a name another user made";
  } else if (!LockWhole(fd, wait_ms)) {
    why = "another process holds its lock";
  } else {
    // One write of the line with its line feed: O_APPEND puts it at the end
    // however many write, and the lock keeps a short write's rest with it.
    auto* line = static_cast<char*>(AllocateUnfilled(text.size() + 1));
    if (line == nullptr) {
      why = "out of memory";
    } else {
      if (!text.empty()) std::memcpy(line, text.data(), text.size());
      line[text.size()] = '\n';
      errno = 0;
      if (!WriteAll(fd, line, text.size() + 1)) why = std::strerror(errno != 0 ? errno : ENOSPC);
      Release(line);
    }
  }
  // Closing the descriptor releases the lock.
  if (file_ops().close(fd) != 0 && why == nullptr) why = std::strerror(errno);
  return why;
}

namespace {

// `dir`/`name`, with "-n" before the name's last dot (not a leading one)
// for n > 0, into `out`; false when it does not fit.
bool NumberedName(std::string_view dir, std::string_view name, unsigned n, char* out) {
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  char number[24];
  size_t k = 0;
  if (n > 0) {
    char digits[24];
    size_t d = 0;
    do digits[d++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) != 0);
    number[k++] = '-';
    while (d > 0) number[k++] = digits[--d];
  }
  bool slash = !dir.empty() && dir.back() == '/';
  size_t size = dir.size() + (slash ? 0 : 1) + name.size() + k;
  if (size >= HostPath::kCapacity) return false;
  char* p = out;
  std::memcpy(p, dir.data(), dir.size());
  p += dir.size();
  if (!slash) *p++ = '/';
  std::memcpy(p, name.data(), dot);
  p += dot;
  std::memcpy(p, number, k);
  p += k;
  std::memcpy(p, name.data() + dot, name.size() - dot);
  p += name.size() - dot;
  *p = '\0';
  return true;
}

// A copy of `from` at the new name `to`, made exclusively; the copy is
// removed again when it cannot be finished. *taken when `to` exists.
const char* CopyTo(const char* from, const char* to, bool* taken) {
  const FileOps& ops = file_ops();
  *taken = false;
  int in = ops.open(from, O_RDONLY | O_NOFOLLOW, 0);
  if (in < 0) return std::strerror(errno);
  int out = ops.open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (out < 0) {
    int e = errno;
    ops.close(in);
    *taken = e == EEXIST;
    return *taken ? nullptr : std::strerror(e);
  }
  const char* why = nullptr;
  char block[65536];
  for (;;) {
    long n = ops.read(in, block, sizeof block);
    if (n < 0) why = std::strerror(errno);
    if (n <= 0) break;
    if (!WriteAll(out, block, static_cast<size_t>(n))) {
      why = std::strerror(errno != 0 ? errno : ENOSPC);
      break;
    }
  }
  if (ops.close(out) != 0 && why == nullptr) why = std::strerror(errno);
  ops.close(in);
  if (why != nullptr) ops.unlink(to);
  return why;
}

}  // namespace

const char* KeepUpload(const char* stored, std::string_view dir, std::string_view name, char* kept) {
  const FileOps& ops = file_ops();
  struct stat info;
  if (dir.empty() || dir.size() >= HostPath::kCapacity) return "the directory does not exist";
  std::memcpy(kept, dir.data(), dir.size());
  kept[dir.size()] = '\0';
  if (ops.stat(kept, &info) != 0 || !S_ISDIR(info.st_mode)) return "the directory does not exist";
  for (unsigned n = 0; n < 10000; ++n) {
    if (!NumberedName(dir, name, n, kept)) return "the path is too long";
    // link() never replaces a file: a taken name fails with EEXIST.
    if (ops.link(stored, kept) == 0) {
      ops.unlink(stored);
      return nullptr;
    }
    if (errno == EEXIST) continue;
    if (errno != EXDEV && errno != EPERM) return std::strerror(errno);
    // Another file system (or one that takes no links): a copy, then the
    // stored file removed.
    bool taken = false;
    const char* why = CopyTo(stored, kept, &taken);
    if (taken) continue;
    if (why != nullptr) return why;
    ops.unlink(stored);
    return nullptr;
  }
  return "every numbered name is taken";
}

}  // namespace voq::platform
