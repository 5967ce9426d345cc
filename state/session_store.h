// Where sessions are kept, as the session logic sees it: a small interface,
// so that a store shared by several machines can stand beside the file
// store. Every operation names a session by its key, the SHA-256 of its id:
// no store ever holds an id, so nothing read from a store can be sent back
// as a cookie.
#pragma once

#include <cstddef>
#include <ctime>

#include "state/session_values.h"

namespace voq::state {

// The key: the SHA-256 of the id's 43 characters, as 64 lower-case
// hexadecimal digits.
struct SessionKey {
  char hex[65] = {};
  std::string_view view() const { return std::string_view(hex, 64); }
};

// How long a session lives: `idle` seconds after its last request and
// `life` seconds after it was made, whichever ends first.
struct SessionTimes {
  time_t created = 0;
  time_t touched = 0;  // the last save or touch
  long idle = 0;
  long life = 0;

  bool ExpiredAt(time_t now) const { return now - touched >= idle || now - created >= life; }
};

enum class StoreOutcome {
  kDone,
  kAbsent,  // no live session has that key (never made, ended, moved, expired)
  kFailed,  // the store cannot be reached, or did not take the change
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;

  // Whether the store can take a new session now: checked when a request
  // starts one, so that a store out of reach is told at Open rather than
  // found at the header block, where the session would just not be kept.
  virtual bool Ready() = 0;
  // Reads the live session `key` into `values` and `times`.
  virtual StoreOutcome Load(const SessionKey& key, time_t now, SessionValues* values, SessionTimes* times) = 0;
  // Makes the session `key` (which must be absent) holding `values`.
  virtual StoreOutcome Create(const SessionKey& key, const SessionValues& values, const SessionTimes& times) = 0;
  // Applies the puts and drops of `changes` by name to the stored session,
  // under a lock held only for this, and marks it used at `now`; kAbsent
  // (and nothing written) when it is no longer live.
  virtual StoreOutcome Apply(const SessionKey& key, const SessionValues& changes, time_t now) = 0;
  // Moves the live session `from`, with `changes` applied, to the key `to`
  // (which must be absent), and deletes `from`.
  virtual StoreOutcome Rotate(const SessionKey& from, const SessionKey& to, const SessionValues& changes,
                              time_t now) = 0;
  virtual StoreOutcome Delete(const SessionKey& key) = 0;
  // Marks the live session used at `now`.
  virtual StoreOutcome Touch(const SessionKey& key, time_t now) = 0;
  // Removes expired sessions: of `share` parts of the store (1: all of it),
  // the one that `part` names. Returns how many were removed.
  virtual size_t Sweep(time_t now, unsigned part, unsigned share) = 0;
};

}  // namespace voq::state
