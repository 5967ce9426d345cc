// VOQSession: a server-side session behind an unguessable id. The id reaches
// the browser only in the cookie of the next header block; the store knows
// the session by the id's SHA-256 alone. Changes are kept by name and
// applied to the stored session at the end of the request (or at Save)
// under a lock held only for that, so no request of a visitor waits for
// another's program, and none loses another's names.
#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>

#include "frame/header_hook.h"
#include "frame/site_config.h"
#include "frame/voqserv.h"
#include "platform/store_link.h"
#include "state/file_session_store.h"
#include "state/redis_session_store.h"
#include "state/session_values.h"

namespace voq::state {

// The 43 characters of base64url that 32 random bytes make.
inline constexpr size_t kSessionIdSize = 43;

// Whether `text` has the form of an id the package issues: 43 characters of
// the base64url alphabet, the last one of those that 32 bytes can end with.
bool IsSessionIdForm(std::string_view text);
// 32 bytes as 43 characters of base64url, unpadded, into `out`.
void EncodeSessionId(const unsigned char bytes[32], char out[kSessionIdSize]);
// The value of cookie `name` in a Cookie header, or false when there is
// none; the first of several counts.
bool FindCookie(std::string_view header, std::string_view name, std::string_view* value);
// Whether `a` and `b` are equal, in a time that does not tell where they
// differ.
bool SameSecret(std::string_view a, std::string_view b);

// The session of one request: made by its Open, ended with the request.
class Session : public HeaderHook {
 public:
  enum class Phase { kOpen, kUnreachable };

  Session(const SiteConfig& site, SessionStore* store);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The header block's lines: the cookie, when one is due.
  bool AppendLines(Environment& env, time_t now, Buffer& lines) override;

  Phase phase = Phase::kOpen;
  bool is_new = true;          // no stored session stood behind the request's cookie
  bool stored = false;         // the store holds the session under `key`
  bool gone = false;           // another request ended or moved it: never stored again under `key`
  bool cookie_due = false;     // the next header block sends the id
  bool removal_due = false;    // the next header block removes the browser's cookie
  bool header_written = false;
  char id[kSessionIdSize] = {};
  SessionKey key;
  SessionValues values;   // the session as this request sees it
  SessionValues changes;  // this request's puts and drops, by name
  SessionTimes times;

  // The settings at Open.
  std::string_view cookie_name;
  SiteConfig::SecureCookie secure = SiteConfig::SecureCookie::kAuto;
  long persist = 0;
  long idle = 0;
  long life = 0;
  size_t max_data = 0;
  SessionStore* store;
};

// What a process keeps of its request's session: nothing until its first
// VOQSession call, so that a program that never calls it pays nothing.
struct SessionState {
  Session* session = nullptr;    // made by Open; on the package heap
  FileSessionStore* files = nullptr;
  RedisSessionStore* redis = nullptr;     // with VOQ_SESSION_STORE (or VOQ_STORE) naming Redis
  platform::StoreLink* link = nullptr;    // the process's connection to a store, set by the binding
};

// Opens, reads, changes, rotates, ends and saves the session.
void VoqSession(Call& call, const SiteConfig& site, SessionState& state);

// At the end of the request: saves what is pending (an error is told on
// `log`), sweeps a share of the store, and forgets the session. False when a
// save failed.
bool EndSession(SessionState& state, time_t now, Output& log);

// Forgets the session without saving it.
void ReleaseSession(SessionState& state);

}  // namespace voq::state
