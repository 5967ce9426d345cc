// Shared by the persistent-state tests: a scratch data drive on disk, images
// of the counters file, and a file table that fails one chosen call.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/site_config.h"
#include "platform/file_ops.h"
#include "state/functions.h"
#include "tests/fakes/fake_host.h"

namespace voq::state::testing {

// A data drive in a fresh directory (with its VOQ folder), removed afterwards.
class ScratchDrive {
 public:
  ScratchDrive();
  ~ScratchDrive();
  const std::string& dir() const { return dir_; }
  std::string Voq() const { return dir_ + "/VOQ"; }
  std::string CountersFile() const { return dir_ + "/VOQ/COUNTERS"; }
  // The counters file path as messages show it.
  std::string PackagePath() const { return dir_ + "\\VOQ\\COUNTERS"; }
  // Names in the VOQ folder, sorted.
  std::vector<std::string> VoqEntries() const;

 private:
  std::string dir_;
};

std::string ReadBytes(const std::string& path);  // "<missing>" when it cannot be read
void WriteBytes(const std::string& path, const std::string& bytes);

// One 72-byte record.
std::string Record(int32_t total, const std::string& name, const std::string& reserved = std::string(3, '\0'));
// A 64-record image: the given (name, total) pairs from slot 0 on, the other
// slots free. An empty name leaves its slot free.
std::string Image(const std::vector<std::pair<std::string, int32_t>>& slots);

// A site whose data drive is `dir`.
struct Site {
  explicit Site(const std::string& dir) : drive(dir) {
    config.data_drive = drive.data();
    config.data_drive_size = drive.size();
  }
  std::string drive;
  SiteConfig config;
};

// One process: its own counter state and host.
struct Process {
  explicit Process(const SiteConfig& s) : site(s), counters(std::make_unique<CounterState>()) {}
  std::string Count(const std::vector<voq::testing::Harness::Arg>& args) {
    return h.Run([this](Call& c) { VoqCount(c, site, *counters); }, args);
  }
  const SiteConfig& site;
  voq::testing::Harness h;
  std::unique_ptr<CounterState> counters;
};

// The file operations, one of which can fail at its nth call from Arm() on.
enum class Op { kOpen, kRead, kWrite, kShortWrite, kFsync, kClose, kRename, kUnlink, kLock, kFstat, kStat, kLink,
                kWriteAt, kShortWriteAt, kReadLink, kFchown, kFchmod, kTruncate };
inline constexpr Op kEveryOp[] = {Op::kOpen, Op::kRead,  Op::kWrite, Op::kShortWrite, Op::kFsync,
                                  Op::kClose, Op::kRename, Op::kUnlink, Op::kLock, Op::kFstat,
                                  Op::kStat, Op::kLink, Op::kWriteAt, Op::kShortWriteAt,
                                  Op::kReadLink, Op::kFchown, Op::kFchmod, Op::kTruncate};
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

using platform::file_ops;
using platform::real_file_ops;



inline ScratchDrive::ScratchDrive() {
  char pattern[] = "/tmp/voq-state-XXXXXX";
  dir_ = mkdtemp(pattern);
  mkdir(Voq().c_str(), 0755);
}

inline ScratchDrive::~ScratchDrive() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

inline std::vector<std::string> ScratchDrive::VoqEntries() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(Voq().c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string Record(int32_t total, const std::string& name, const std::string& reserved) {
  std::string r(72, '\0');
  uint32_t bits = static_cast<uint32_t>(total);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<char>(bits >> (8 * i));
  r.replace(4, std::min<size_t>(name.size(), 65), name.substr(0, 65));
  r.replace(69, 3, reserved.substr(0, 3));
  return r;
}

inline std::string Image(const std::vector<std::pair<std::string, int32_t>>& slots) {
  std::string image;
  for (const auto& [name, total] : slots) image += name.empty() ? Record(0, "") : Record(total, name);
  image.resize(4608, '\0');
  return image;
}

namespace detail {

struct Armed {
  Op op = Op::kOpen;
  int nth = 0;
  int calls[18] = {};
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
inline int Fsync(int fd) { return Fails(Op::kFsync) ? -1 : real_file_ops().fsync(fd); }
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

}  // namespace detail

inline const char* OpName(Op op) {
  static const char* const kNames[] = {"open",  "read",  "write", "short write", "fsync", "close",
                                       "rename", "unlink", "lock", "fstat",       "stat",  "link",
                                       "write at", "short write at", "read link", "fchown", "fchmod",
                                       "truncate"};
  return kNames[static_cast<int>(op)];
}

inline FileFaults::FileFaults() {
  detail::armed = detail::Armed();
  file_ops() = {detail::Open, detail::Read, detail::Write, detail::Fsync, detail::Close, detail::Rename,
                detail::Unlink, detail::Lock, detail::Fstat, detail::Stat, detail::Link, detail::WriteAt,
                detail::ReadLink, detail::Fchown, detail::Fchmod, detail::Truncate};
}

inline FileFaults::~FileFaults() { file_ops() = real_file_ops(); }

inline void FileFaults::Arm(Op op, int nth) {
  detail::armed = detail::Armed();
  detail::armed.op = op;
  detail::armed.nth = nth;
}

inline int FileFaults::calls(Op op) const { return detail::armed.calls[static_cast<int>(op)]; }
inline bool FileFaults::fired() const { return detail::armed.fired; }

}  // namespace voq::state::testing
