// A file table that fails one chosen call: the nth call of one operation,
// counted from Arm(), fails with EIO. Every other call goes to the real table.
#pragma once

#include <cerrno>
#include <cstddef>
#include <iterator>

#include "platform/file_ops.h"

namespace voq::testing {

// The file operations, one of which can fail at its nth call from Arm() on.
enum class Op { kOpen, kRead, kWrite, kShortWrite, kFlushForRename, kClose, kRename, kUnlink, kLock, kFstat, kStat, kLink,
                kWriteAt, kShortWriteAt, kReadLink, kFchown, kFchmod, kTruncate, kOpenDir, kSignal, kLstat, kMakeDir };
inline constexpr Op kEveryOp[] = {Op::kOpen, Op::kRead,  Op::kWrite, Op::kShortWrite, Op::kFlushForRename,
                                  Op::kClose, Op::kRename, Op::kUnlink, Op::kLock, Op::kFstat,
                                  Op::kStat, Op::kLink, Op::kWriteAt, Op::kShortWriteAt,
                                  Op::kReadLink, Op::kFchown, Op::kFchmod, Op::kTruncate,
                                  Op::kOpenDir, Op::kSignal, Op::kLstat, Op::kMakeDir};
const char* OpName(Op op);

class FileFaults {
 public:
  FileFaults();   // installs the counting table
  ~FileFaults();  // restores the real one
  void Arm(Op op, int nth);
  void Disarm() { Arm(Op::kOpen, 0); }
  // Calls of `op` since the last Arm().
  int calls(Op op) const;
  bool fired() const;
};

namespace detail {

using platform::real_file_ops;

struct Armed {
  Op op = Op::kOpen;
  int nth = 0;
  int calls[std::size(kEveryOp)] = {};
  bool fired = false;
};
inline Armed armed;

// True when this call of `op` is the one to fail.
inline bool Fails(Op op) {
  int n = ++armed.calls[static_cast<int>(op)];
  if (armed.nth == 0 || armed.op != op || n != armed.nth) return false;
  armed.fired = true;
  errno = EIO;
  return true;
}

inline int Open(const char* p, int f, mode_t m) { return Fails(Op::kOpen) ? -1 : real_file_ops().open(p, f, m); }
inline long Read(int fd, void* b, size_t n) { return Fails(Op::kRead) ? -1 : real_file_ops().read(fd, b, n); }
inline long Write(int fd, const void* b, size_t n) {
  if (Fails(Op::kWrite)) return -1;
  // A short write takes part of the data and then the device is full.
  if (Fails(Op::kShortWrite)) return real_file_ops().write(fd, b, n > 1 ? n / 2 : n) >= 0 ? 0 : -1;
  return real_file_ops().write(fd, b, n);
}
inline int FlushForRename(int fd) {
  return Fails(Op::kFlushForRename) ? -1 : real_file_ops().flush_for_rename(fd);
}
inline int Close(int fd) {
  int rc = real_file_ops().close(fd);  // a failing close still closes, as POSIX has it
  return Fails(Op::kClose) ? -1 : rc;
}
inline int Rename(const char* a, const char* b) { return Fails(Op::kRename) ? -1 : real_file_ops().rename(a, b); }
inline int Unlink(const char* p) { return Fails(Op::kUnlink) ? -1 : real_file_ops().unlink(p); }
inline int Lock(int fd, int c, struct flock* r) { return Fails(Op::kLock) ? -1 : real_file_ops().lock(fd, c, r); }
inline int Fstat(int fd, struct stat* s) { return Fails(Op::kFstat) ? -1 : real_file_ops().fstat(fd, s); }
inline int Stat(const char* p, struct stat* s) { return Fails(Op::kStat) ? -1 : real_file_ops().stat(p, s); }
inline int Link(const char* a, const char* b) { return Fails(Op::kLink) ? -1 : real_file_ops().link(a, b); }
inline long WriteAt(int fd, const void* b, size_t n, off_t at) {
  if (Fails(Op::kWriteAt)) return -1;
  // A short write takes part of the data and then the device is full.
  if (Fails(Op::kShortWriteAt)) return real_file_ops().write_at(fd, b, n > 1 ? n / 2 : n, at) >= 0 ? 0 : -1;
  return real_file_ops().write_at(fd, b, n, at);
}
inline long ReadLink(const char* p, char* b, size_t n) {
  return Fails(Op::kReadLink) ? -1 : real_file_ops().read_link(p, b, n);
}
inline int Fchown(int fd, uid_t u, gid_t g) { return Fails(Op::kFchown) ? -1 : real_file_ops().fchown(fd, u, g); }
inline int Fchmod(int fd, mode_t m) { return Fails(Op::kFchmod) ? -1 : real_file_ops().fchmod(fd, m); }
inline int Truncate(int fd, off_t n) { return Fails(Op::kTruncate) ? -1 : real_file_ops().ftruncate(fd, n); }
inline DIR* OpenDir(const char* p) { return Fails(Op::kOpenDir) ? nullptr : real_file_ops().open_dir(p); }
inline int Signal(pid_t p, int n) { return Fails(Op::kSignal) ? -1 : real_file_ops().signal(p, n); }
inline int Lstat(const char* p, struct stat* s) { return Fails(Op::kLstat) ? -1 : real_file_ops().lstat(p, s); }
inline int MakeDir(const char* p, mode_t m) { return Fails(Op::kMakeDir) ? -1 : real_file_ops().make_dir(p, m); }

}  // namespace detail

inline const char* OpName(Op op) {
  static const char* const kNames[] = {"open",  "read",  "write", "short write", "flush for rename", "close",
                                       "rename", "unlink", "lock", "fstat",       "stat",  "link",
                                       "write at", "short write at", "read link", "fchown", "fchmod",
                                       "truncate", "open dir", "signal", "lstat", "make dir"};
  static_assert(std::size(kNames) == std::size(kEveryOp), "a name for every file call");
  return kNames[static_cast<int>(op)];
}

inline FileFaults::FileFaults() {
  detail::armed = detail::Armed();
  // Every row that can fail, by its name; reading a directory's entries
  // and closing it stay real.
  platform::FileOps& table = platform::file_ops();
  table = platform::real_file_ops();
  table.open = detail::Open;
  table.read = detail::Read;
  table.write = detail::Write;
  table.flush_for_rename = detail::FlushForRename;
  table.close = detail::Close;
  table.rename = detail::Rename;
  table.unlink = detail::Unlink;
  table.lock = detail::Lock;
  table.fstat = detail::Fstat;
  table.stat = detail::Stat;
  table.link = detail::Link;
  table.write_at = detail::WriteAt;
  table.read_link = detail::ReadLink;
  table.fchown = detail::Fchown;
  table.fchmod = detail::Fchmod;
  table.ftruncate = detail::Truncate;
  table.open_dir = detail::OpenDir;
  table.signal = detail::Signal;
  table.lstat = detail::Lstat;
  table.make_dir = detail::MakeDir;
}

inline FileFaults::~FileFaults() { platform::file_ops() = platform::real_file_ops(); }

inline void FileFaults::Arm(Op op, int nth) {
  detail::armed = detail::Armed();
  detail::armed.op = op;
  detail::armed.nth = nth;
}

inline int FileFaults::calls(Op op) const { return detail::armed.calls[static_cast<int>(op)]; }
inline bool FileFaults::fired() const { return detail::armed.fired; }

}  // namespace voq::testing
