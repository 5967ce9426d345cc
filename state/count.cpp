#include <cstdint>

#include "frame/messages.h"
#include "state/counter_store.h"
#include "state/counters.h"
#include "state/functions.h"
#include "state/store_counters.h"

namespace voq::state {

namespace {

// Argument 2 is read as a zero-terminated string of at most 15 characters.
constexpr size_t kLongestAction = 15;

struct Action {
  enum Kind { kAdd, kCreate, kRead, kDelete, kSave };
  Kind kind = kAdd;
  int64_t increment = 1;
};

// An increment: one or more decimal digits and nothing else. (The EXPIRES
// reader's HoldsOnlyDigits differs: it says yes to an empty word.)
bool IsIncrement(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

// The action that argument 2 selects. On refusal sets message 33 or 34 and
// returns false.
bool ParseAction(Call& call, Action* action) {
  *action = Action();
  if (call.args.count() != 2 || call.args[1].empty()) return true;  // add 1
  std::string_view arg = call.args.text_z(1);
  if (arg.size() > kLongestAction) {
    Report(call, kMsgCountArgumentTooLong);
    return false;
  }
  if (IsIncrement(arg)) {
    int64_t value = 0;
    for (char c : arg) value = value * 10 + (c - '0');  // 15 digits fit easily
    // The file holds signed 32-bit totals: an increment beyond them can only
    // be a mistake, and is refused whole rather than counted wrong.
    if (value > INT32_MAX) {
      Report(call, kMsgCountBadArgument, arg);
      return false;
    }
    action->increment = value;
    return true;
  }
  char first = UpperAscii(arg.empty() ? '\0' : arg[0]);
  switch (first) {
    case 'C': action->kind = Action::kCreate; return true;
    case 'R': action->kind = Action::kRead; return true;
    case 'D': action->kind = Action::kDelete; return true;
    case 'S': action->kind = Action::kSave; return true;
    default: Report(call, kMsgCountBadArgument, std::string_view(&first, 1)); return false;
  }
}

// Fewer than 61 seconds since the last save means now - last <= 60. A clock
// that was set back counts as time passed: waiting for it to catch up could
// hold back every save for as long as it was set back.
bool SaveIsDue(time_t now, time_t last_save) { return now < last_save || now - last_save > 60; }

// The counters file: the process's table, read at its first call and
// merged into the file by each save.
class FileCounters final : public CounterStore {
 public:
  FileCounters(const SiteConfig& site, CounterState& counters) : site_(site), counters_(counters) {}

  void Create(Call& call, std::string_view name) override {
    if (!Loaded(call)) return;
    if (FindCounter(counters_.table, name) >= 0) {
      Report(call, kMsgCountExists, name);
    } else if (CreateCounter(counters_, name) < 0) {
      Report(call, kMsgCountAllInUse);
    } else {
      Report(call, kMsgOk);
    }
  }

  void Add(Call& call, std::string_view name, int64_t increment) override {
    int slot = Find(call, name);
    if (slot < 0) return;
    AddToCounter(counters_, slot, increment);
    time_t now = call.host.now();
    if (SaveIsDue(now, counters_.last_save))
      SaveNow(call, now);
    else
      Report(call, kMsgOk);
  }

  void Read(Call& call, std::string_view name) override {
    int slot = Find(call, name);
    if (slot < 0) return;
    SetMessage(call.host.pool, kMsgOk);
    char digits[24];
    call.result.SetText(FormatDecimal(TotalOf(counters_.table.slots[slot]), digits));
  }

  void Delete(Call& call, std::string_view name) override {
    int slot = Find(call, name);
    if (slot < 0) return;
    DeleteCounter(counters_, slot);
    Report(call, kMsgOk);
  }

  void Save(Call& call, std::string_view name) override {
    if (Find(call, name) >= 0) SaveNow(call, call.host.now());
  }

 private:
  // The first call past the argument checks reads the file, once per
  // process; false after message 31.
  bool Loaded(Call& call) {
    if (counters_.loaded) return true;
    counters_.loaded = true;
    SetCountersPath(counters_, site_.DataDrive());
    counters_.lock_timeout_ms = site_.lock_timeout_ms;
    if (LoadCounters(counters_) != LoadOutcome::kUnreadable) return true;
    Report(call, kMsgCountCannotRead, counters_.Path());
    return false;
  }

  // The slot holding `name`; -1 after message 37 (or 31).
  int Find(Call& call, std::string_view name) {
    if (!Loaded(call)) return -1;
    int slot = FindCounter(counters_.table, name);
    if (slot < 0) Report(call, kMsgCountMissing, name);
    return slot;
  }

  void SaveNow(Call& call, time_t now) {
    if (!SaveCounters(counters_)) {
      Report(call, kMsgCountSaveFailed);
      return;
    }
    counters_.last_save = now;
    Report(call, kMsgOk);
  }

  const SiteConfig& site_;
  CounterState& counters_;
};

// The counter name, upper-cased. It is read as a zero-terminated string: a
// name that ends before its first character is no name at all, and would
// otherwise match every free slot. A name longer than the field is refused as
// unusable rather than cut, which could turn it into another counter's name.
class CounterName {
 public:
  bool Take(Call& call) {
    std::string_view given = call.args.text_z(0);
    if (given.empty() || given.size() > kLongestCounterName) {
      Report(call, kMsgCountNameRequired);
      return false;
    }
    for (size_t i = 0; i < given.size(); ++i) text_[i] = UpperAscii(given[i]);
    size_ = given.size();
    return true;
  }
  std::string_view view() const { return std::string_view(text_, size_); }

 private:
  char text_[kLongestCounterName];
  size_t size_ = 0;
};

void Perform(Call& call, CounterStore& store, std::string_view name, const Action& action) {
  switch (action.kind) {
    case Action::kCreate: store.Create(call, name); break;
    case Action::kRead: store.Read(call, name); break;
    case Action::kDelete: store.Delete(call, name); break;
    case Action::kSave: store.Save(call, name); break;
    default: store.Add(call, name, action.increment); break;
  }
}

}  // namespace

void VoqCount(Call& call, const SiteConfig& site, CounterState& counters, StoreCounterState& stored,
              platform::StoreLink& link, platform::Output& log) {
  CounterName name;
  Action action;
  if (!name.Take(call) || !ParseAction(call, &action)) return;
  if (StoreCounters::Wanted(site)) {
    StoreCounters store(site, stored, link, log);
    Perform(call, store, name.view(), action);
    return;
  }
  FileCounters file(site, counters);
  Perform(call, file, name.view(), action);
}

void VoqCount(Call& call, const SiteConfig& site, CounterState& counters) {
  CounterName name;
  Action action;
  if (!name.Take(call) || !ParseAction(call, &action)) return;
  FileCounters file(site, counters);
  Perform(call, file, name.view(), action);
}

}  // namespace voq::state
