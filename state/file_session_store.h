// The session store of one machine: a file per session under the data
// drive, <drive>\VOQ\SESSIONS\xy\<key> (xy: the key's first two digits),
// mode 0600, each read under a shared lock and changed under an exclusive
// one, held for that change alone.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

#include "platform/locked_file.h"
#include "state/session_store.h"

namespace voq::state {

class FileSessionStore : public SessionStore {
 public:
  static constexpr size_t kPathCapacity = PATH_MAX;
  static constexpr unsigned kDirectories = 256;

  // The store under `data_drive`; false when its paths would not fit.
  bool SetDataDrive(std::string_view data_drive);
  void set_lock_timeout_ms(long ms) { lock_timeout_ms_ = ms; }
  // <drive>\VOQ\SESSIONS, as messages show it.
  std::string_view Root() const { return std::string_view(root_, root_size_); }

  // Its directory is there, or made now (the data drive's VOQ must exist).
  bool Ready() override;
  StoreOutcome Load(const SessionKey& key, time_t now, SessionValues* values, SessionTimes* times) override;
  StoreOutcome Create(const SessionKey& key, const SessionValues& values, const SessionTimes& times) override;
  StoreOutcome Apply(const SessionKey& key, const SessionValues& changes, time_t now) override;
  StoreOutcome Rotate(const SessionKey& from, const SessionKey& to, const SessionValues& changes,
                      time_t now) override;
  StoreOutcome Delete(const SessionKey& key) override;
  StoreOutcome Touch(const SessionKey& key, time_t now) override;
  size_t Sweep(time_t now, unsigned part, unsigned share) override;

  // Removes the expired session files of directory `dir` (0 to 255);
  // returns how many.
  size_t SweepDirectory(unsigned dir, time_t now);

 private:
  struct Path {
    char text[kPathCapacity + 80];
    size_t size;
    std::string_view view() const { return std::string_view(text, size); }
  };
  // The store's directory on this host, found once (its case may differ
  // from the package's form); the names below it are the store's own, and
  // are opened as written. False when it cannot be mapped.
  bool ResolveRoot();
  // On this host, below the resolved root.
  void FileOf(const SessionKey& key, Path* out) const;
  void DirectoryOf(unsigned dir, Path* out) const;
  bool MakeDirectories(const SessionKey& key);
  StoreOutcome TakeChanged(const SessionKey& key, const SessionValues& changes, time_t now,
                           platform::LockedFile& file, SessionTimes* times, SessionValues* stored);

  char root_[kPathCapacity] = {};
  size_t root_size_ = 0;
  char host_root_[kPathCapacity] = {};
  size_t host_root_size_ = 0;  // 0: not resolved yet
  long lock_timeout_ms_ = 5000;
};

// A session file's first bytes: a mark and the session's times, then its
// entries as SessionValues holds them.
inline constexpr size_t kSessionHeaderSize = 40;
// kMalformed also for a header that is not the store's.
SessionValues::Taken ParseSessionFile(std::string_view bytes, SessionTimes* times, SessionValues* values);
bool ParseSessionHeader(std::string_view bytes, SessionTimes* times);
bool SerializeSession(const SessionTimes& times, const SessionValues& values, Buffer& out);

}  // namespace voq::state
