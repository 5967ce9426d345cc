// A small data file that several processes read and rewrite at once: read
// under a shared record lock, rewritten under an exclusive one, and replaced
// atomically, so that no reader ever sees a half-written file and no writer
// works from contents that another writer is about to replace. A replacement
// is the same file to everyone who used the old one: it keeps its mode, its
// owner and group, and the symbolic link that led to it. A link is followed,
// and a file with other hard links used, only where this process's
// effective user or root owns it (the kernel's protected_symlinks and
// protected_hardlinks rule): otherwise opening fails.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "platform/host_path.h"

namespace voq::platform {

class LockedFile {
 public:
  enum Outcome {
    kDone,         // the file is open and locked, or the step succeeded
    kMissing,      // there is no file at the path (nothing is held)
    kUnavailable,  // the file cannot be opened at all (nothing is held)
    kFailed,       // the file cannot be locked, read or replaced
    kRaced,        // another process created the missing file meanwhile: start over
  };

  LockedFile() { followed_[0] = '\0'; }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() { Close(); }

  // Opens the file at `path` (package form) for reading under a shared lock,
  // waiting at most `wait_ms` milliseconds for it (0: one try); a lock that
  // another process holds longer is kFailed, and so is a link or a hard-
  // linked file that another user owns.
  Outcome OpenShared(std::string_view path, long wait_ms);
  // Opens the file at `path` for rewriting under an exclusive lock, waiting
  // as OpenShared() does. kMissing holds nothing; Replace() then creates the
  // file only if it is still missing.
  Outcome OpenExclusive(std::string_view path, long wait_ms);

  // Reads from the start of the file into `buffer` until it is full or the
  // file ends; returns the count read, or -1 on a read error.
  long ReadAll(void* buffer, size_t capacity);

  // Replaces the file with `size` bytes of `data` (after OpenExclusive): a
  // temporary file beside it is given the file's mode, owner and group,
  // written, flushed to disk and then renamed over the file, so the path
  // always names the old contents or the new ones, whole. A symbolic link is
  // followed: the file it leads to is the one replaced, and the link stays.
  // Where a rename would leave some user of the file behind (the file has
  // other hard links, or this process cannot give a new file the old one's
  // group) the file is rewritten in place instead, under the lock; should
  // that fail part way, the `old_size` bytes of `old` (the file as read under
  // this lock, when the caller has them) are written back.
  // Returns kDone, kFailed (the file is as it was) or kRaced.
  Outcome Replace(const void* data, size_t size, const void* old = nullptr, size_t old_size = 0);

  // The bytes of one disk sector, in which every byte that a rewrite
  // changes must lie for Overwrite().
  static constexpr size_t kSector = 512;

  // Rewrites `size` bytes of the file at `offset`, in place (after
  // OpenExclusive, on a file that exists). The caller keeps every changed
  // byte within one kSector-aligned sector: a disk writes a sector whole or
  // not at all, so the file still holds the old contents or the new ones.
  // Returns kDone or kFailed.
  Outcome Overwrite(size_t offset, const void* data, size_t size);

  // Removes the file (after OpenExclusive, on a file that exists), still
  // under its lock: a process waiting for the lock then finds the name gone
  // and takes the file as missing. Returns kDone or kFailed.
  Outcome Remove();

  // Takes the path as written (MapHostPathAsWritten) rather than searching
  // its directories for a name in another case.
  void set_names_as_written(bool as_written) { as_written_ = as_written; }

  // The mode a file that Replace() creates is given (less the umask), for
  // files that are nobody's business but this user's; 0666 otherwise.
  void set_creation_mode(mode_t mode) { creation_mode_ = mode; }

  // The open file's size when it was opened; 0 for a missing one.
  off_t size() const { return size_; }

  // Closes the file, which releases its lock.
  void Close();

 private:
  enum Written { kWritten, kNotWritten, kForeignGroup };

  Outcome Open(std::string_view path, bool exclusive, long wait_ms);
  Written WriteTemporary(const char* name, const void* data, size_t size);
  Outcome Rewrite(const void* data, size_t size, const void* old, size_t old_size);

  // The name of the file itself: the mapped path, or where its links lead.
  const char* name() const { return followed_[0] != '\0' ? followed_ : path_.c_str(); }

  HostPath path_;
  char followed_[HostPath::kCapacity];  // empty: the path is no link
  int fd_ = -1;
  bool mapped_ = false;  // path_ holds the mapped path of an open or missing file
  // Of the open file, for its replacement: permissions, owner, group, hard
  // links and size.
  mode_t mode_ = 0666;
  mode_t creation_mode_ = 0666;
  bool as_written_ = false;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  nlink_t links_ = 1;
  off_t size_ = 0;
};

// The name of the file that `path` leads to through symbolic links, each
// made by this process's effective user or root, into `out`
// (HostPath::kCapacity bytes); a path that is no link is its own name.
// kUntrusted for a link of another user's, kUnresolved for one that cannot
// be read or followed. The counters file's rule, for every file the package
// writes where others may make names.
enum class LinkCheck { kFollowed, kUntrusted, kUnresolved };
LinkCheck FollowTrustedLinks(const char* path, char* out);
// Whether a file of `owner`'s with other names may be written through them.
bool IsTrustedOwner(uid_t owner);

}  // namespace voq::platform
