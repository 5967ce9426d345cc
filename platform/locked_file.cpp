#include "platform/locked_file.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_ops.h"
#include "platform/halt_signals.h"

namespace voq::platform {

namespace {

// Each retry follows a replacement that another process completed while this
// one waited for the lock: every retry is another writer's progress, and the
// bound only stops a process that an endless stream of writers keeps out.
constexpr int kOpenAttempts = 1000;

// Symbolic links followed from the file's name to the file itself, at most;
// a longer chain is a loop.
constexpr int kLinksFollowed = 40;

// The pauses between tries of a lock that another process holds.
constexpr long kFirstPauseNs = 50 * 1000;
constexpr long kLongestPauseNs = 2 * 1000 * 1000;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The wait for a lock that another process holds, bounded by a limit that
// starts with the first pause: a lock that is free costs no look at the
// clock. A halt signal (SIGTERM, SIGINT, SIGHUP) ends the wait as the limit
// does, so that the interpreter can halt the program at its next clause;
// any other signal only cuts a pause short, and the wait goes on to the
// same limit.
class LockWait {
 public:
  explicit LockWait(long limit_ms) : limit_ms_(limit_ms < 0 ? 0 : limit_ms) {}

  // Pauses before the next try, each time longer up to kLongestPauseNs;
  // false, without pausing, once the limit has passed or a halt signal has
  // arrived.
  bool Pause() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long now_ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    if (deadline_ns_ < 0) {
      deadline_ns_ = now_ns + limit_ms_ * 1000000LL;
      if (limit_ms_ > 0) halt_.Start();
    }
    long long left = deadline_ns_ - now_ns;
    if (left <= 0 || halt_.Arrived()) return false;
    long long pause = pause_ns_ < left ? pause_ns_ : left;
    struct timespec interval = {static_cast<time_t>(pause / 1000000000), static_cast<long>(pause % 1000000000)};
    // A signal that cuts the pause short brings the next try forward; one
    // that arrives just before it is seen after it, a pause of at most
    // kLongestPauseNs later.
    nanosleep(&interval, nullptr);
    if (halt_.Arrived()) return false;
    pause_ns_ = pause_ns_ * 2 < kLongestPauseNs ? pause_ns_ * 2 : kLongestPauseNs;
    return true;
  }

 private:
  long long limit_ms_;
  long long deadline_ns_ = -1;
  long pause_ns_ = kFirstPauseNs;
  HaltWatch halt_;  // put back when the wait ends
};

// Takes the lock, trying again while another process holds it, until `wait`
// runs out. The lock is tried rather than waited for in the kernel (F_SETLKW
// broken off by a timer's signal) because the package lives in the program's
// process: its signals and timers belong to the interpreter and the program,
// and a handler or a timer of the package's own could disturb theirs or lose
// its wake-up to a race. A try costs what a waiting request costs when the
// lock is free, which it nearly always is, and a network file system answers
// both alike. A waiter may notice a release one pause late; saves hold the
// lock for microseconds, so a wait seldom gets past its first, short pauses.
// Waiters that try also do not all wake at each release, as the kernel's
// waiters do, which under many saves at once makes them faster, not slower.
bool TakeLock(int fd, struct flock* region, LockWait& wait) {
  for (;;) {
    if (file_ops().lock(fd, F_SETLK, region) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) return false;  // not held elsewhere: it cannot be had
    if (!wait.Pause()) return false;
  }
}

// Whether a link or a file's other names that `owner` owns may lead this
// process's reads and writes: the kernel's rule for links in a directory
// that others may write to (protected_symlinks, protected_hardlinks), which
// the package applies itself wherever the counters file lies. The directory
// is the CGI user's; a process run as root or as another user in it must not
// create or rewrite whatever file that user's link names.
bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

enum Resolved { kResolvedName, kUntrusted, kUnresolved };

// The name of the file that `path` leads to, through the symbolic links that
// trusted owners made, into `out` (HostPath::kCapacity bytes). A name that is
// no link, or leads nowhere yet, is the file itself. kUntrusted for a link
// that another user owns; kUnresolved when a link cannot be read, the result
// does not fit, the chain is a loop, or a link was replaced meanwhile.
Resolved ResolveLinks(const char* path, char* out) {
  const FileOps& ops = file_ops();
  size_t size = std::strlen(path);
  std::memcpy(out, path, size + 1);
  for (int hop = 0; hop < kLinksFollowed; ++hop) {
    struct stat link;
    if (ops.lstat(out, &link) != 0) return errno == ENOENT ? kResolvedName : kUnresolved;
    if (!S_ISLNK(link.st_mode)) return kResolvedName;
    if (!TrustedOwner(link.st_uid)) return kUntrusted;
    char target[HostPath::kCapacity];
    long n = file_ops().read_link(out, target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return kUnresolved;
    // A link is never changed, only replaced: the same link, still its
    // owner's, after the read means that the target read is the one checked.
    struct stat again;
    if (ops.lstat(out, &again) != 0 || !SameFile(link, again) || again.st_uid != link.st_uid) return kUnresolved;
    size_t length = static_cast<size_t>(n);
    // A relative target is relative to the link's own directory.
    size_t keep = 0;
    if (target[0] != '/')
      for (keep = size; keep > 0 && out[keep - 1] != '/';) --keep;
    if (keep + length >= HostPath::kCapacity) return kUnresolved;
    std::memcpy(out + keep, target, length);
    size = keep + length;
    out[size] = '\0';
  }
  return kUnresolved;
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

LinkCheck FollowTrustedLinks(const char* path, char* out) {
  switch (ResolveLinks(path, out)) {
    case kResolvedName: return LinkCheck::kFollowed;
    case kUntrusted: return LinkCheck::kUntrusted;
    case kUnresolved: break;
  }
  return LinkCheck::kUnresolved;
}

bool IsTrustedOwner(uid_t owner) { return TrustedOwner(owner); }

LockedFile::Outcome LockedFile::OpenShared(std::string_view path, long wait_ms) {
  return Open(path, false, wait_ms);
}
LockedFile::Outcome LockedFile::OpenExclusive(std::string_view path, long wait_ms) {
  return Open(path, true, wait_ms);
}

LockedFile::Outcome LockedFile::Open(std::string_view path, bool exclusive, long wait_ms) {
  Close();
  if (!(as_written_ ? MapHostPathAsWritten(path, &path_) : MapHostPath(path, &path_))) return kUnavailable;
  const FileOps& ops = file_ops();
  // O_NONBLOCK: a pipe put where the file belongs must not hang the request.
  // O_NOFOLLOW: a name that is a link is looked at before it is followed.
  int flags = (exclusive ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW;
  LockWait wait(wait_ms);  // one limit for every attempt
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = ops.open(name(), flags, 0);
    if (fd < 0 && errno == ELOOP) {
      // A link, to be followed only if a trusted owner made it (and each
      // link after it); the file it leads to is opened by its own name.
      Resolved resolved = ResolveLinks(path_.c_str(), followed_);
      if (resolved == kUntrusted) return kFailed;
      if (resolved == kUnresolved) return kUnavailable;  // as the kernel's own loop or unreadable link
      fd = ops.open(followed_, flags, 0);
      if (fd < 0 && errno == ELOOP) continue;  // replaced by a link meanwhile: look again
    }
    if (fd < 0) {
      if (errno != ENOENT) return kUnavailable;
      mapped_ = true;  // Replace() may create it
      mode_ = creation_mode_;
      return kMissing;
    }
    // The lock is a POSIX record lock, and such a lock belongs to the
    // process and the file, not to the descriptor: closing ANY descriptor
    // of the file, however it was opened, drops every lock this process
    // holds on it at once, and a second lock of the same process on the
    // same file never waits for the first but replaces it. The lock is
    // therefore worth only what this invariant keeps: from here to Close(),
    // fd_ is the process's only descriptor of the file. Nothing in the
    // package opens the file again while it is held (the temporary file of
    // Replace() is another file, and stat() and lstat() open nothing), one
    // LockedFile at a time holds a given file (each is a local of one call,
    // closed before the call returns), and fd_ is closed only by Close().
    // A file opened with a low descriptor is moved before this point
    // (file_ops.cpp), when it holds no lock yet.
    struct flock region;
    std::memset(&region, 0, sizeof region);
    region.l_type = exclusive ? F_WRLCK : F_RDLCK;
    region.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however it grows
    struct stat held;
    // A file with other names is another user's to name: one that this
    // process does not own (and root does not) may be theirs through a hard
    // link the CGI user made, and is neither read nor rewritten.
    if (!TakeLock(fd, &region, wait) || ops.fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) ||
        (held.st_nlink > 1 && !TrustedOwner(held.st_uid))) {
      ops.close(fd);
      return kFailed;
    }
    // A lock on a file that a rename has since replaced protects nothing: the
    // file that counts is the one the path names now.
    struct stat named;
    if (ops.stat(name(), &named) == 0 && SameFile(held, named)) {
      fd_ = fd;
      mapped_ = true;
      mode_ = held.st_mode & 07777;
      owner_ = held.st_uid;
      group_ = held.st_gid;
      links_ = held.st_nlink;
      size_ = held.st_size;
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

LockedFile::Written LockedFile::WriteTemporary(const char* name, const void* data, size_t size) {
  const FileOps& ops = file_ops();
  int flags = O_WRONLY | O_CREAT | O_EXCL;
  int fd = ops.open(name, flags, mode_);
  if (fd < 0 && errno == EEXIST) {
    // Left behind by an earlier process of the same id that died mid-save.
    ops.unlink(name);
    fd = ops.open(name, flags, mode_);
  }
  if (fd < 0) return kNotWritten;
  Written outcome = kNotWritten;
  if (fd_ >= 0) {
    // Whoever could use the old file must be able to use the new one: its
    // owner and group where this process may set them (root may, and any
    // process may give its file a group it belongs to), else the group
    // alone, and then the mode, which the umask has cut and a change of
    // owner may have cut again.
    if (ops.fchown(fd, owner_, group_) != 0 && ops.fchown(fd, static_cast<uid_t>(-1), group_) != 0) {
      outcome = kForeignGroup;
    } else if (ops.fchmod(fd, mode_) == 0) {
      outcome = kWritten;
    }
  } else {
    outcome = kWritten;  // a first file: the usual mode, less the umask
  }
  // Flushed before the rename: otherwise a power cut could leave the new name
  // pointing at contents that never reached the disk.
  if (outcome == kWritten && !(WriteAll(fd, data, size) && ops.flush_for_rename(fd) == 0)) outcome = kNotWritten;
  bool closed = ops.close(fd) == 0;  // a network file system reports late write errors here
  if (outcome == kWritten && closed) return kWritten;
  ops.unlink(name);
  return outcome == kForeignGroup ? kForeignGroup : kNotWritten;
}

// Writes the new contents over the old ones in the file itself. Readers wait
// for the lock, so none sees it half done; a crash or power cut while it is
// written can leave some of its sectors old and others new. A write that
// fails part way puts the old contents back, so that a save that reports a
// failure has changed nothing, and a later one does not count its changes
// twice.
LockedFile::Outcome LockedFile::Rewrite(const void* data, size_t size, const void* old, size_t old_size) {
  if (WriteAll(fd_, data, size, 0) &&
      (size_ <= static_cast<off_t>(size) || file_ops().ftruncate(fd_, static_cast<off_t>(size)) == 0)) {
    size_ = static_cast<off_t>(size);
    return kDone;
  }
  if (old != nullptr && WriteAll(fd_, old, old_size, 0) && size_ < static_cast<off_t>(size))
    file_ops().ftruncate(fd_, size_);  // a shorter file had grown
  return kFailed;
}

LockedFile::Outcome LockedFile::Replace(const void* data, size_t size, const void* old, size_t old_size) {
  if (!mapped_) return kFailed;
  // A rename would leave the file's other names with the old contents.
  if (fd_ >= 0 && links_ > 1) return Rewrite(data, size, old, old_size);
  const FileOps& ops = file_ops();
  // The file itself, where the link (if any) leads, as Open() checked it:
  // the temporary file must lie in its directory for the rename, and the
  // link must stay.
  const char* target = name();
  char temporary[HostPath::kCapacity + 32];
  if (!TemporaryName(target, temporary, sizeof temporary)) return kFailed;
  Written written = WriteTemporary(temporary, data, size);
  if (written == kForeignGroup) return Rewrite(data, size, old, old_size);
  if (written != kWritten) return kFailed;

  if (fd_ >= 0) {
    if (ops.rename(temporary, target) == 0) return kDone;
    ops.unlink(temporary);
    return kFailed;
  }

  // The file was missing, so no lock orders this writer against another one
  // that found it missing too: link() takes the name only while it is still
  // free, and the loser starts over and merges with the winner's file.
  int rc = ops.link(temporary, target);
  int error = errno;
  if (rc != 0 && (error == EPERM || error == EOPNOTSUPP)) {
    // A file system without hard links: the rename is the best it offers.
    if (ops.rename(temporary, target) == 0) return kDone;
    ops.unlink(temporary);
    return kFailed;
  }
  ops.unlink(temporary);
  if (rc == 0) return kDone;
  return error == EEXIST ? kRaced : kFailed;
}

LockedFile::Outcome LockedFile::Overwrite(size_t offset, const void* data, size_t size) {
  if (fd_ < 0 || offset / kSector != (offset + size - 1) / kSector) return kFailed;
  return WriteAll(fd_, data, size, static_cast<off_t>(offset)) ? kDone : kFailed;
}

LockedFile::Outcome LockedFile::Remove() {
  if (fd_ < 0) return kFailed;
  return file_ops().unlink(name()) == 0 ? kDone : kFailed;
}

void LockedFile::Close() {
  if (fd_ >= 0) file_ops().close(fd_);  // a file only read from has nothing left to report
  fd_ = -1;
  mapped_ = false;
  followed_[0] = '\0';
  mode_ = 0666;
  links_ = 1;
  size_ = 0;
}

}  // namespace voq::platform
