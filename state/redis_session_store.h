// Sessions kept in Redis: one hash per session, voq:{SITE}:session:<key>,
// its names and values beside its times, and its expiry set on the key by
// the store itself, so that nothing ever sweeps. Each change is one script
// that the store runs whole: no lock is held, and two requests of one
// visitor apply their names to the same hash without losing either's.
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/site_config.h"
#include "platform/store_link.h"
#include "state/session_store.h"

namespace voq::state {

class RedisSessionStore : public SessionStore {
 public:
  static constexpr size_t kKeyCapacity = 1024;

  // The store the site names for sessions, reached through `link` (the
  // process's connection, shared with the counters when they name the same
  // store).
  void Configure(const SiteConfig& site, platform::StoreLink& link);
  // The address as messages show it.
  std::string_view Shown() const { return settings_.shown; }

  bool Ready() override;
  StoreOutcome Load(const SessionKey& key, time_t now, SessionValues* values, SessionTimes* times) override;
  StoreOutcome Create(const SessionKey& key, const SessionValues& values, const SessionTimes& times) override;
  StoreOutcome Apply(const SessionKey& key, const SessionValues& changes, time_t now) override;
  StoreOutcome Rotate(const SessionKey& from, const SessionKey& to, const SessionValues& changes,
                      time_t now) override;
  StoreOutcome Delete(const SessionKey& key) override;
  StoreOutcome Touch(const SessionKey& key, time_t now) override;
  // The store expires its sessions itself: there is nothing to sweep.
  size_t Sweep(time_t now, unsigned part, unsigned share) override { return 0; }

 private:
  struct Key {
    char text[kKeyCapacity];
    size_t size;
    std::string_view view() const { return std::string_view(text, size); }
  };
  void KeyOf(const SessionKey& key, Key* out) const;
  StoreOutcome Change(const SessionKey* from, const SessionKey& to, const SessionValues* changes, time_t now);
  StoreOutcome Outcome(platform::LinkOutcome outcome, const platform::StoreReply& reply) const;

  platform::StoreLink* link_ = nullptr;
  platform::StoreSettings settings_;
  char shown_[320] = {};
  char prefix_[kKeyCapacity] = {};  // voq:{SITE}:session:
  size_t prefix_size_ = 0;
  bool valid_ = false;
};

}  // namespace voq::state
