#include "state/store_counters.h"

#include <cstdio>
#include <cstring>

#include "frame/messages.h"
#include "frame/store_address.h"
#include "platform/random.h"

namespace voq::state {

namespace {

using platform::LinkOutcome;
using platform::StoreReply;

// Each operation is one script, run whole by the store: no other client's
// command comes between its reads and its writes. KEYS[1] is the site's
// hash of counters, name -> total.

// 0 created, 1 the name exists (message 35), 2 all 64 are in use (36).
constexpr std::string_view kCreateScript =
    "if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 1 then return 1 end\n"
    "if redis.call('HLEN', KEYS[1]) >= 64 then return 2 end\n"
    "redis.call('HSET', KEYS[1], ARGV[1], 0)\n"
    "return 0\n";

// {1, total}, or {0} for a missing counter.
constexpr std::string_view kReadScript =
    "local t = redis.call('HGET', KEYS[1], ARGV[1])\n"
    "if not t then return {0} end\n"
    "return {1, tonumber(t)}\n";

// 1 deleted, 0 missing.
constexpr std::string_view kDeleteScript = "return redis.call('HDEL', KEYS[1], ARGV[1])\n";

// KEYS[2] holds this client's last batch number. ARGV: the batch's number,
// the record's lifetime in seconds, then name, amount pairs. {0} when the
// number was applied before (a replay: nothing is added); otherwise {1} and
// each name's new total, or -1 for a name the hash lacks. A total stops at
// 2147483647, as the file's does.
constexpr std::string_view kAddScript =
    "local seq = tonumber(ARGV[1])\n"
    "if seq <= tonumber(redis.call('GET', KEYS[2]) or '0') then return {0} end\n"
    "redis.call('SET', KEYS[2], ARGV[1], 'EX', ARGV[2])\n"
    "local out = {1}\n"
    "for i = 3, #ARGV, 2 do\n"
    "  local t = redis.call('HGET', KEYS[1], ARGV[i])\n"
    "  if t then\n"
    "    local v = tonumber(t) + tonumber(ARGV[i + 1])\n"
    "    if v > 2147483647 then v = 2147483647 end\n"
    "    redis.call('HSET', KEYS[1], ARGV[i], v)\n"
    "    out[#out + 1] = v\n"
    "  else\n"
    "    out[#out + 1] = -1\n"
    "  end\n"
    "end\n"
    "return out\n";

bool IsIntegerArray(const StoreReply& reply) { return reply.kind == StoreReply::kArray && reply.integers; }

constexpr int64_t kPendingCeiling = int64_t{1} << 32;
constexpr size_t kLargestBatch = kCounterSlots + 1;
constexpr size_t kLargestArgs = 7 + 2 * kLargestBatch;

bool SaveIsDue(time_t now, time_t last_save) { return now < last_save || now - last_save > 60; }

size_t Append(char* out, size_t at, size_t capacity, std::string_view text) {
  size_t take = at + text.size() < capacity ? text.size() : capacity - at;
  std::memcpy(out + at, text.data(), take);
  return at + take;
}

int32_t Clamp(int64_t total) { return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total); }

std::string_view Decimal(int64_t value, char* out) { return FormatDecimal(value, out); }

}  // namespace

int AdditionList::Find(std::string_view name) const {
  for (size_t i = 0; i < count; ++i)
    if (Name(i) == name) return static_cast<int>(i);
  return -1;
}

bool AdditionList::Add(std::string_view name, int64_t amount) {
  int at = Find(name);
  if (at < 0) {
    if (count == kCounterSlots || name.size() > kLongestCounterName) return false;
    at = static_cast<int>(count++);
    std::memcpy(names[at], name.data(), name.size());
    sizes[at] = static_cast<uint8_t>(name.size());
    amounts[at] = 0;
  }
  int64_t sum = amounts[at] + amount;
  amounts[at] = sum > kPendingCeiling ? kPendingCeiling : sum;
  return true;
}

bool AdditionList::Set(std::string_view name, int64_t amount) {
  if (!Add(name, 0)) return false;
  amounts[Find(name)] = amount;
  return true;
}

void AdditionList::Remove(std::string_view name) {
  int at = Find(name);
  if (at < 0) return;
  size_t last = --count;
  if (static_cast<size_t>(at) != last) {
    std::memcpy(names[at], names[last], sizes[last]);
    sizes[at] = sizes[last];
    amounts[at] = amounts[last];
  }
}

int64_t AdditionList::AmountOf(std::string_view name) const {
  int at = Find(name);
  return at < 0 ? 0 : amounts[at];
}

void BeginStoreRequest(StoreCounterState& state) {
  state.known = AdditionList();
  state.last_save = 0;
  state.saved = false;
}

bool StoreCounters::Wanted(const SiteConfig& site) { return site.CounterStore() != "file"; }

StoreCounters::StoreCounters(const SiteConfig& site, StoreCounterState& state, platform::StoreLink& link,
                             platform::Output& log)
    : state_(state), link_(link), log_(log) {
  std::string_view why;
  settings_.text = site.CounterStore();
  valid_ = ParseStoreAddress(settings_.text, &settings_.address, &why);
  char shown[kShownAddressCapacity];
  std::string_view text = ShowStoreAddress(settings_.address, shown);
  std::memcpy(shown_, text.data(), text.size());
  settings_.shown = std::string_view(shown_, text.size());
  settings_.password_file = site.StorePasswordFile();
  settings_.timeout_ms = site.store_timeout_ms;
  settings_.retry_ms = site.store_retry_ms;

  // voq:{SITE}:counters; without VOQ_SITE the site is the directory the
  // counters file would be in, as messages write it.
  size_t n = Append(key_, 0, sizeof key_, "voq:{");
  if (!site.SiteName().empty()) {
    n = Append(key_, n, sizeof key_, site.SiteName());
  } else {
    n = Append(key_, n, sizeof key_, site.DataDrive());
    n = Append(key_, n, sizeof key_, "\\VOQ");
  }
  size_t site_end = n;
  n = Append(key_, n, sizeof key_, "}:counters");
  key_size_ = n;
  client_key_size_ = Append(client_key_, 0, sizeof client_key_, std::string_view(key_, site_end));
  client_key_size_ = Append(client_key_, client_key_size_, sizeof client_key_, "}:client:");
}

// The process's name in the replay records: random, made anew in a child of
// a fork, whose numbers start again.
bool StoreCounters::Ready() {
  if (!valid_) return false;
  if (state_.client_pid == 0 || state_.client_pid != platform::ProcessId()) {
    unsigned char bytes[16];
    if (!platform::FillRandom(bytes, sizeof bytes)) return false;
    for (size_t i = 0; i < sizeof bytes; ++i) {
      state_.client[2 * i] = kHexLower[bytes[i] >> 4];
      state_.client[2 * i + 1] = kHexLower[bytes[i] & 15];
    }
    state_.client_pid = platform::ProcessId();
    state_.last_number = 0;
  }
  return true;
}

// Pending additions of another store or site are left for a request of
// theirs; a process whose list is empty takes this request's hash.
void StoreCounters::TakeOwnership() {
  char key[StoreCounterState::kKeyCapacity];
  size_t n = Append(key, 0, sizeof key, settings_.shown);
  n = Append(key, n, sizeof key, "|");
  n = Append(key, n, sizeof key, std::string_view(key_, key_size_));
  bool same = n == state_.key_size && std::memcmp(key, state_.key, n) == 0;
  if (same) return;
  if (!state_.pending.empty() || !state_.unsure.empty()) {
    Tell(kMsgCountStoreLost, "another store or site was asked for");
    state_.pending = AdditionList();
    state_.unsure = AdditionList();
  }
  std::memcpy(state_.key, key, n);
  state_.key_size = n;
}

// The line goes out in one write: written in pieces, a worker's error
// stream passed on to the server as it comes can reach the server's log
// as several lines, none of them whole.
void StoreCounters::Tell(int message, std::string_view detail) {
  const MessageEntry* m = FindMessage(message);
  char line[1024];
  const size_t room = sizeof line - 1;  // the newline always has its place
  size_t n = Append(line, 0, room, m->id);
  n = Append(line, n, room, " ");
  // The texts' markers: &1 the address, &2 what went wrong.
  std::string_view text = m->text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
      n = Append(line, n, room, text[i + 1] == '1' ? settings_.shown : detail);
      ++i;
    } else {
      n = Append(line, n, room, text.substr(i, 1));
    }
  }
  if (message == kMsgCountStoreTimedOut) {
    n = Append(line, n, room, " (");
    n = Append(line, n, room, detail);
    n = Append(line, n, room, ")");
  }
  line[n++] = '\n';
  log_.Write(std::string_view(line, n));
}

LinkOutcome StoreCounters::RunScript(std::string_view script, const char* const* args, const size_t* lengths,
                                     size_t count, bool with_client, StoreReply* reply, bool rest) {
  const char* argv[kLargestArgs];
  size_t lens[kLargestArgs];
  char client_key[StoreCounterState::kKeyCapacity + 40];
  size_t n = 0;
  argv[n] = "EVAL", lens[n++] = 4;
  argv[n] = script.data(), lens[n++] = script.size();
  argv[n] = with_client ? "2" : "1", lens[n++] = 1;
  argv[n] = key_, lens[n++] = key_size_;
  if (with_client) {
    size_t k = Append(client_key, 0, sizeof client_key, std::string_view(client_key_, client_key_size_));
    k = Append(client_key, k, sizeof client_key, state_.client);
    argv[n] = client_key, lens[n++] = k;
  }
  for (size_t i = 0; i < count && n < kLargestArgs; ++i) argv[n] = args[i], lens[n++] = lengths[i];
  return link_.Run(settings_, n, argv, lens, reply, rest);
}

struct StoreCounters::Batch {
  const char* args[2 + 2 * kLargestBatch];
  size_t lengths[2 + 2 * kLargestBatch];
  char digits[2 + kLargestBatch][24];
  size_t count = 0;

  Batch(uint64_t number) {
    Put(Decimal(static_cast<int64_t>(number), digits[0]));
    Put(Decimal(kReplayRecordSeconds, digits[1]));
  }
  void Put(std::string_view text) {
    args[count] = text.data();
    lengths[count++] = text.size();
  }
  void Entry(std::string_view name, int64_t amount) {
    Put(name);
    Put(Decimal(amount, digits[count / 2 + 1]));
  }
};

StoreCounters::Sent StoreCounters::SendUnsure(bool rest) {
  if (state_.unsure.empty()) return Sent::kDone;
  if (now_ - state_.unsure_since > kLongestUnsureSeconds) {
    Tell(kMsgCountStoreLost, "a batch whose fate was unknown was too old to send again");
    state_.unsure = AdditionList();
    return Sent::kDone;
  }
  Batch batch(state_.unsure_number);
  for (size_t i = 0; i < state_.unsure.count; ++i) batch.Entry(state_.unsure.Name(i), state_.unsure.amounts[i]);
  StoreReply reply;
  LinkOutcome outcome = RunScript(kAddScript, batch.args, batch.lengths, batch.count, true, &reply, rest);
  if (outcome == LinkOutcome::kDone && !IsIntegerArray(reply)) outcome = LinkOutcome::kUnknown;
  switch (outcome) {
    case LinkOutcome::kDone: state_.unsure = AdditionList(); return Sent::kDone;
    case LinkOutcome::kTimedOut:
      Tell(kMsgCountStoreTimedOut, link_.Failure());
      state_.unsure = AdditionList();
      return Sent::kLost;
    default: Tell(kMsgCountStoreKept, link_.Failure()); return Sent::kKept;
  }
}

// Sends the unsure batch, then what is pending with `extra` merged in (an
// empty extra: none). kDone sets *extra_total to the extra name's new total,
// -1 when the store lacks it.
StoreCounters::Sent StoreCounters::Flush(std::string_view extra, int64_t amount, bool rest, int64_t* extra_total) {
  *extra_total = 0;
  if (!Ready()) {
    if (!extra.empty()) state_.pending.Add(extra, amount);
    return Sent::kKept;
  }
  TakeOwnership();
  Sent unsure = SendUnsure(rest);
  if (unsure == Sent::kKept) {
    if (!extra.empty()) state_.pending.Add(extra, amount);
    return Sent::kKept;
  }
  // A list full of other names (counters deleted and made anew meanwhile)
  // is sent on its own first, so that the extra always has its place.
  if (!extra.empty() && state_.pending.Find(extra) < 0 && state_.pending.count == kCounterSlots) {
    int64_t ignored = 0;
    Sent sent = Flush("", 0, rest, &ignored);
    if (sent != Sent::kDone) {
      Tell(kMsgCountStoreLost, "64 other counters' additions are kept already");
      return sent;
    }
  }
  AdditionList batch_list = state_.pending;
  if (!extra.empty()) batch_list.Add(extra, amount);
  if (batch_list.empty()) return Sent::kDone;
  uint64_t number = ++state_.last_number;
  Batch batch(number);
  for (size_t i = 0; i < batch_list.count; ++i) batch.Entry(batch_list.Name(i), batch_list.amounts[i]);
  StoreReply reply;
  LinkOutcome outcome = RunScript(kAddScript, batch.args, batch.lengths, batch.count, true, &reply, rest);
  if (outcome == LinkOutcome::kDone && (!IsIntegerArray(reply) || reply.count < 1)) {
    Tell(kMsgCountStoreKept, "the store's answer was not understood");
    outcome = LinkOutcome::kUnknown;
  }
  switch (outcome) {
    case LinkOutcome::kDone: {
      state_.pending = AdditionList();
      if (reply.items[0] == 1 && !extra.empty()) {
        int at = batch_list.Find(extra);
        if (at >= 0 && static_cast<size_t>(at) + 1 < reply.count) *extra_total = reply.items[at + 1];
      }
      for (size_t i = 0; i < batch_list.count && i + 1 < reply.count; ++i)
        if (reply.items[0] == 1 && reply.items[i + 1] >= 0) state_.known.Set(batch_list.Name(i), reply.items[i + 1]);
      return Sent::kDone;
    }
    case LinkOutcome::kTimedOut:
      // It may yet be applied: never sent again.
      Tell(kMsgCountStoreTimedOut, link_.Failure());
      state_.pending = AdditionList();
      return Sent::kLost;
    case LinkOutcome::kUnknown:
      state_.unsure = batch_list;
      state_.unsure_number = number;
      state_.unsure_since = now_;
      state_.pending = AdditionList();
      Tell(kMsgCountStoreKept, link_.Failure());
      return Sent::kKept;
    default:
      state_.pending = batch_list;
      Tell(kMsgCountStoreKept, link_.Failure());
      return Sent::kKept;
  }
}

// After a failure the request reads nothing from what it had: a read goes
// to the store, and so gives 12 while it is out of reach.
void StoreCounters::ForgetTotals() { state_.known = AdditionList(); }

void StoreCounters::Kept(Call& call, LinkOutcome outcome) {
  ForgetTotals();
  std::string_view inserts_1 = settings_.shown, inserts_2 = link_.Failure();
  const std::string_view* inserts[] = {&inserts_1, &inserts_2};
  int message = outcome == LinkOutcome::kTimedOut ? kMsgCountStoreTimedOut : kMsgCountStoreKept;
  call.result.SetCode(SetMessage(call.host.pool, message, 2, inserts));
}

void StoreCounters::Refuse(Call& call, LinkOutcome outcome) {
  ForgetTotals();
  if (outcome == LinkOutcome::kTimedOut) Tell(kMsgCountStoreTimedOut, link_.Failure());
  else Tell(kMsgCountStoreUnreachable, link_.Failure());
  std::string_view inserts_1 = settings_.shown, inserts_2 = link_.Failure();
  const std::string_view* inserts[] = {&inserts_1, &inserts_2};
  call.result.SetCode(SetMessage(call.host.pool, kMsgCountStoreUnreachable, 2, inserts));
}

void StoreCounters::Create(Call& call, std::string_view name) {
  if (!Ready()) return Refuse(call, LinkOutcome::kNotSent);
  const char* args[] = {name.data()};
  size_t lengths[] = {name.size()};
  StoreReply reply;
  LinkOutcome outcome = RunScript(kCreateScript, args, lengths, 1, false, &reply);
  if (outcome != LinkOutcome::kDone || reply.kind != StoreReply::kInteger) return Refuse(call, outcome);
  if (reply.integer == 1) {
    Report(call, kMsgCountExists, name);
  } else if (reply.integer == 2) {
    Report(call, kMsgCountAllInUse);
  } else {
    state_.known.Set(name, 0);
    Report(call, kMsgOk);
  }
}

void StoreCounters::Add(Call& call, std::string_view name, int64_t increment) {
  now_ = call.host.now();
  // As with the file: the first addition (of the process, or of a worker's
  // request) goes at once, so that its result tells a missing counter or a
  // store out of reach; later ones to a counter known to exist wait, merged,
  // for the end or for 61 seconds since the last save.
  bool due = !state_.saved || SaveIsDue(now_, state_.last_save);
  if (state_.known.Find(name) >= 0 && !due && state_.pending.Add(name, increment)) {
    Report(call, kMsgOk);
    return;
  }
  SendAndReport(call, name, increment);
}

// The total the store gave for `name` at this request's last word with it
// (an addition's answer, a read), with this process's additions not sent
// yet: as a process reads its table from the counters file, as the last
// save left it. A name the request has not had a total for is read.
void StoreCounters::Read(Call& call, std::string_view name) {
  if (int at = state_.known.Find(name); at >= 0) {
    ReportTotal(call, state_.known.amounts[at] + state_.pending.AmountOf(name));
    return;
  }
  if (!Ready()) return Refuse(call, LinkOutcome::kNotSent);
  const char* args[] = {name.data()};
  size_t lengths[] = {name.size()};
  StoreReply reply;
  LinkOutcome outcome = RunScript(kReadScript, args, lengths, 1, false, &reply);
  if (outcome != LinkOutcome::kDone || !IsIntegerArray(reply) || reply.count < 1)
    return Refuse(call, outcome);
  if (reply.items[0] == 0) {
    Report(call, kMsgCountMissing, name);
    return;
  }
  int64_t total = reply.count > 1 ? reply.items[1] : 0;
  state_.known.Set(name, total);
  ReportTotal(call, total + state_.pending.AmountOf(name));
}

void StoreCounters::ReportTotal(Call& call, int64_t total) {
  SetMessage(call.host.pool, kMsgOk);
  char digits[24];
  call.result.SetText(FormatDecimal(Clamp(total), digits));
}

void StoreCounters::Delete(Call& call, std::string_view name) {
  if (!Ready()) return Refuse(call, LinkOutcome::kNotSent);
  const char* args[] = {name.data()};
  size_t lengths[] = {name.size()};
  StoreReply reply;
  LinkOutcome outcome = RunScript(kDeleteScript, args, lengths, 1, false, &reply);
  if (outcome != LinkOutcome::kDone || reply.kind != StoreReply::kInteger) return Refuse(call, outcome);
  // Additions waiting for a deleted counter have nothing left to count on.
  state_.pending.Remove(name);
  state_.known.Remove(name);
  if (reply.integer == 0) Report(call, kMsgCountMissing, name);
  else Report(call, kMsgOk);
}

void StoreCounters::Save(Call& call, std::string_view name) {
  now_ = call.host.now();
  SendAndReport(call, name, 0);
}

// This process's additions sent now, `increment` to `name` among them, and
// the call answered by what the store said of `name`.
void StoreCounters::SendAndReport(Call& call, std::string_view name, int64_t increment) {
  int64_t total = 0;
  Sent sent = Flush(name, increment, true, &total);
  if (sent == Sent::kDone) {
    state_.last_save = now_;
    state_.saved = true;
    if (total < 0) Report(call, kMsgCountMissing, name);
    else Report(call, kMsgOk);
    return;
  }
  Kept(call, sent == Sent::kLost ? LinkOutcome::kTimedOut : LinkOutcome::kNotSent);
}

bool StoreCounters::SaveAtEnd(time_t now, bool process_ends) {
  if (state_.pending.empty() && state_.unsure.empty()) return true;
  now_ = now;
  int64_t total = 0;
  Sent sent = Flush("", 0, !process_ends, &total);
  if (sent == Sent::kDone) return true;
  if (process_ends && sent == Sent::kKept) {
    Tell(kMsgCountStoreLost, link_.Failure());
    state_.pending = AdditionList();
    state_.unsure = AdditionList();
  }
  return false;
}

}  // namespace voq::state
