// Counters kept in a network store (Redis) instead of the counters file:
// one hash per site, each operation one script that the store runs whole,
// so that no two processes ever read, change and write a total between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "frame/site_config.h"
#include "platform/process.h"
#include "platform/store_link.h"
#include "state/counter_store.h"
#include "state/counter_table.h"

namespace voq::state {

// Additions by counter name, at most one entry per name.
struct AdditionList {
  char names[kCounterSlots][kLongestCounterName] = {};
  uint8_t sizes[kCounterSlots] = {};
  int64_t amounts[kCounterSlots] = {};
  size_t count = 0;

  std::string_view Name(size_t i) const { return std::string_view(names[i], sizes[i]); }
  int Find(std::string_view name) const;
  // Adds `amount` to the name's entry, making one if need be; false when
  // all are taken by other names.
  bool Add(std::string_view name, int64_t amount);
  // Sets the name's entry to `amount`, making one if need be.
  bool Set(std::string_view name, int64_t amount);
  void Remove(std::string_view name);
  int64_t AmountOf(std::string_view name) const;
  bool empty() const { return count == 0; }
};

// What a process keeps of its counters in the store. Rules:
// 1. The request's part (known, last_save) is forgotten at each request's
//    start, so that a worker's request sends its first addition at once, as
//    a CGI process does, and learns afresh which counters exist.
// 2. pending and unsure outlive a request: in a worker, a later request's
//    save sends them. They belong to the store and hash named by `key`;
//    the first request of another store or site that counts tells them
//    lost (message 65) and starts lists of its own, so that no site's
//    additions ever reach another's hash.
// 3. A batch the store may have applied (the connection broke after it was
//    sent) is kept whole as `unsure`, with its number, and sent again only
//    with that number: the script records each client's last number, so a
//    replay adds nothing. A batch that timed out is never sent again.
// Constant-initialised and trivially destructible; no heap.
struct StoreCounterState {
  static constexpr size_t kKeyCapacity = 1024;

  // The request's own.
  AdditionList known;   // names the store held this request, with the total it last gave for each
  time_t last_save = 0;
  bool saved = false;   // a batch went to the store this request
  // Kept from request to request.
  AdditionList pending;  // merged, not sent yet
  AdditionList unsure;   // sent once, fate unknown
  uint64_t unsure_number = 0;
  time_t unsure_since = 0;
  uint64_t last_number = 0;
  char client[33] = {};  // this process's name in the store's replay records
  long client_pid = 0;
  char key[kKeyCapacity] = {};  // the hash that pending and unsure belong to, with its store
  size_t key_size = 0;
};

// Forgets the request's part (rule 1).
void BeginStoreRequest(StoreCounterState& state);

// How long the store keeps a client's last number, in seconds, and how old
// an unsure batch may grow before it is dropped rather than sent again (a
// replay after the record expired would count twice).
inline constexpr long kReplayRecordSeconds = 600;
inline constexpr long kLongestUnsureSeconds = 540;

// The operations on the store that `site` names for counters. Failures are
// told to `log` (standard error) with the store's address, never its
// password.
class StoreCounters final : public CounterStore {
 public:
  StoreCounters(const SiteConfig& site, StoreCounterState& state, platform::StoreLink& link, platform::Output& log);

  void Create(Call& call, std::string_view name) override;
  void Add(Call& call, std::string_view name, int64_t increment) override;
  void Read(Call& call, std::string_view name) override;
  void Delete(Call& call, std::string_view name) override;
  void Save(Call& call, std::string_view name) override;

  // The end of a request: what is pending is sent. `process_ends` (a CGI
  // process's exit) tries even while the link rests, and then tells on the
  // log what is lost; otherwise what could not be sent waits for a later
  // request. True when nothing is left unsent.
  bool SaveAtEnd(time_t now, bool process_ends);

  // Whether `site` keeps its counters in a store, not in the file.
  static bool Wanted(const SiteConfig& site);

 private:
  enum class Sent { kDone, kKept, kLost };
  struct Batch;

  bool Ready();
  Sent Flush(std::string_view extra, int64_t amount, bool rest, int64_t* extra_total);
  Sent SendUnsure(bool rest);
  platform::LinkOutcome RunScript(std::string_view script, const char* const* args, const size_t* lengths,
                                  size_t count, bool with_client, platform::StoreReply* reply, bool rest = true);
  void TakeOwnership();
  void Tell(int message, std::string_view detail);
  void Refuse(Call& call, platform::LinkOutcome outcome);
  void ReportTotal(Call& call, int64_t total);
  void ForgetTotals();
  void Kept(Call& call, platform::LinkOutcome outcome);
  void SendAndReport(Call& call, std::string_view name, int64_t increment);

  StoreCounterState& state_;
  platform::StoreLink& link_;
  platform::Output& log_;
  platform::StoreSettings settings_;
  char shown_[320];
  char key_[StoreCounterState::kKeyCapacity];
  size_t key_size_ = 0;
  char client_key_[StoreCounterState::kKeyCapacity];
  size_t client_key_size_ = 0;
  bool valid_ = false;
  time_t now_ = 0;
};

}  // namespace voq::state
