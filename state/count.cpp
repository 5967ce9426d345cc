#include <cstdint>

#include "frame/messages.h"
#include "state/counters.h"
#include "state/functions.h"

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

void Save(Call& call, CounterState& counters, time_t now) {
  if (!SaveCounters(counters)) {
    Report(call, kMsgCountSaveFailed);
    return;
  }
  counters.last_save = now;
  Report(call, kMsgOk);
}

void Create(Call& call, CounterState& counters, std::string_view name) {
  if (FindCounter(counters.table, name) >= 0) {
    Report(call, kMsgCountExists, name);
  } else if (CreateCounter(counters, name) < 0) {
    Report(call, kMsgCountAllInUse);
  } else {
    Report(call, kMsgOk);
  }
}

void Read(Call& call, const CounterRecord& record) {
  SetMessage(call.host.pool, kMsgOk);
  char digits[24];
  call.result.SetText(FormatDecimal(TotalOf(record), digits));
}

void Add(Call& call, CounterState& counters, int slot, int64_t increment) {
  AddToCounter(counters, slot, increment);
  time_t now = call.host.now();
  if (SaveIsDue(now, counters.last_save))
    Save(call, counters, now);
  else
    Report(call, kMsgOk);
}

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

void TakeSite(const SiteConfig& site, CounterState& counters) {
  counters.loaded = true;
  SetCountersPath(counters, site.DataDrive());
  counters.lock_timeout_ms = site.lock_timeout_ms;
}

// The first call past the argument checks reads the file, once per process
// (per request, in a host that serves many); false after message 31.
bool LoadOnce(Call& call, const SiteConfig& site, CounterState& counters) {
  TakeSite(site, counters);
  if (LoadCounters(counters) != LoadOutcome::kUnreadable) return true;
  Report(call, kMsgCountCannotRead, counters.Path());
  return false;
}

// A first call that adds and is due to save, as a page's hit is: the file
// read and rewritten in one cycle under one lock. True when that answered
// the call; false when the file could not be opened for writing, and the
// call is to be made as any other.
bool AddInOneCycle(Call& call, const SiteConfig& site, CounterState& counters, std::string_view name,
                   int64_t increment, time_t now) {
  TakeSite(site, counters);
  switch (LoadAndAdd(counters, name, increment)) {
    case HitOutcome::kSaved:
      counters.last_save = now;
      Report(call, kMsgOk);
      return true;
    case HitOutcome::kSaveFailed: Report(call, kMsgCountSaveFailed); return true;
    case HitOutcome::kNoCounter: Report(call, kMsgCountMissing, name); return true;
    case HitOutcome::kUnreadable: Report(call, kMsgCountCannotRead, counters.Path()); return true;
    case HitOutcome::kNotOpened: break;
  }
  counters.loaded = false;
  return false;
}

void Perform(Call& call, CounterState& counters, std::string_view name, const Action& action) {
  if (action.kind == Action::kCreate) {
    Create(call, counters, name);
    return;
  }
  int slot = FindCounter(counters.table, name);
  if (slot < 0) {
    Report(call, kMsgCountMissing, name);
    return;
  }
  switch (action.kind) {
    case Action::kRead: Read(call, counters.table.slots[slot]); break;
    case Action::kDelete:
      DeleteCounter(counters, slot);
      Report(call, kMsgOk);
      break;
    case Action::kSave: Save(call, counters, call.host.now()); break;
    default: Add(call, counters, slot, action.increment); break;
  }
}

}  // namespace

void VoqCount(Call& call, const SiteConfig& site, CounterState& counters) {
  CounterName name;
  Action action;
  if (!name.Take(call) || !ParseAction(call, &action)) return;
  if (!counters.loaded && action.kind == Action::kAdd) {
    time_t now = call.host.now();
    if (SaveIsDue(now, counters.last_save) && AddInOneCycle(call, site, counters, name.view(), action.increment, now))
      return;
  }
  if (!counters.loaded && !LoadOnce(call, site, counters)) return;
  Perform(call, counters, name.view(), action);
}

}  // namespace voq::state
