/*
 * Turns each session operation into one Redis command, sent through the process's StoreLink, and
 * reads the reply back as a StoreOutcome. Configure comes first: it fixes the address and the key
 * prefix, and without a valid address and a link the operations fail before anything is sent.
 * Apply, Rotate and Touch all go through Change and its script, Create has a script of its own,
 * and Load and Delete use plain commands. The scripts answer 1 or 0, which Outcome translates.
 * Texts travel as pointers with lengths, so names and values may hold zero bytes.
 */
#include "state/redis_session_store.h"

#include <cstdio>
#include <cstring>

#include "frame/store_address.h"
#include "platform/memory.h"

namespace voq::state {

namespace {

using platform::LinkOutcome;
using platform::StoreReply;

// A session's hash: "#c" created, "#t" last used, "#i" idle seconds, "#l"
// life seconds, and "=" followed by each name, its value as it stands. The
// key's lifetime is what is left of the shorter of the two, so the store
// drops an expired session by itself.

// ARGV: created, used, idle, life, seconds to live, then name, value pairs.
// 0 when the key exists already.
constexpr std::string_view kCreateScript =
    "if redis.call('EXISTS', KEYS[1]) == 1 then return 0 end\n"
    "redis.call('HSET', KEYS[1], '#c', ARGV[1], '#t', ARGV[2], '#i', ARGV[3], '#l', ARGV[4])\n"
    "for i = 6, #ARGV, 2 do redis.call('HSET', KEYS[1], '=' .. ARGV[i], ARGV[i + 1]) end\n"
    "redis.call('EXPIRE', KEYS[1], ARGV[5])\n"
    "return 1\n";

// KEYS[1] the session; with KEYS[2], the session moved there from KEYS[1]
// first. ARGV: now, then kind ("p" put, "d" drop), name, value triples.
// 0 when the session is gone (ended, moved, expired) or the new key taken.
constexpr std::string_view kChangeScript =
    "local key = KEYS[1]\n"
    "if #KEYS == 2 then\n"
    "  if redis.call('EXISTS', KEYS[1]) == 0 or redis.call('EXISTS', KEYS[2]) == 1 then return 0 end\n"
    "  redis.call('RENAME', KEYS[1], KEYS[2])\n"
    "  key = KEYS[2]\n"
    "elseif redis.call('EXISTS', key) == 0 then return 0 end\n"
    "local now = tonumber(ARGV[1])\n"
    "for i = 2, #ARGV, 3 do\n"
    "  if ARGV[i] == 'p' then redis.call('HSET', key, '=' .. ARGV[i + 1], ARGV[i + 2])\n"
    "  else redis.call('HDEL', key, '=' .. ARGV[i + 1]) end\n"
    "end\n"
    "local t = redis.call('HMGET', key, '#c', '#i', '#l')\n"
    "local left = math.min(tonumber(t[2]), tonumber(t[1]) + tonumber(t[3]) - now)\n"
    "if left < 1 then redis.call('DEL', key) return 0 end\n"
    "redis.call('HSET', key, '#t', ARGV[1])\n"
    "redis.call('EXPIRE', key, left)\n"
    "return 1\n";

// Text that does not fit is cut, so the offset returned never passes `capacity` and calls can be
// chained unchecked, given `at` within it. At 1020 of 1024, a text of ten bytes gives four and
// returns 1024. No zero byte is added.
size_t Append(char* out, size_t at, size_t capacity, std::string_view text) {
  size_t take = at + text.size() < capacity ? text.size() : capacity - at;
  std::memcpy(out + at, text.data(), take);
  return at + take;
}

// Digits alone, so a sign is refused. Eighteen digits stay below 10^18, which a long long holds,
// so the sum cannot overflow. On false `*out` keeps its value, which Load relies on.
bool ReadNumber(std::string_view text, long long* out) {
  if (text.empty() || text.size() > 18) return false;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

// The arguments of one command, on the package heap: a session may hold
// any number of names.
class Args {
 public:
  // If either array cannot be had, `most_` is 0: ok() is false and Put stores nothing.
  explicit Args(size_t most) {
    argv_ = static_cast<const char**>(Allocate(most * sizeof(const char*)));
    lengths_ = static_cast<size_t*>(Allocate(most * sizeof(size_t)));
    most_ = argv_ != nullptr && lengths_ != nullptr ? most : 0;
  }
  ~Args() {
    Release(argv_);
    Release(lengths_);
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  bool ok() const { return most_ != 0; }
  // Only the pointer is kept, so the text must outlive the Run that sends it. What goes beyond
  // `most_` is dropped without a sign, so the size given to the constructor must cover every Put.
  void Put(std::string_view text) {
    if (count_ == most_) return;
    argv_[count_] = text.data();
    lengths_[count_++] = text.size();
  }
  size_t count() const { return count_; }
  const char* const* argv() const { return argv_; }
  const size_t* lengths() const { return lengths_; }

 private:
  const char** argv_ = nullptr;
  size_t* lengths_ = nullptr;
  size_t most_ = 0;
  size_t count_ = 0;
};

// Counts entries of every kind, so for Create, which skips some, it is an upper bound.
size_t EntryCount(const SessionValues& values) {
  size_t n = 0, at = 0;
  SessionValues::Entry e;
  while (values.Next(&at, &e)) ++n;
  return n;
}

}  // namespace

void RedisSessionStore::Configure(const SiteConfig& site, platform::StoreLink& link) {
  link_ = &link;
  settings_.text = site.SessionStore();
  std::string_view why;
  // A bad address is not reported here: `valid_` stays false, Ready answers false and the session
  // operations kFailed.
  valid_ = ParseStoreAddress(settings_.text, &settings_.address, &why);
  char shown[kShownAddressCapacity];
  std::string_view text = ShowStoreAddress(settings_.address, shown);
  // The text may lie in the local buffer, which ends with this call, so the object keeps a copy.
  std::memcpy(shown_, text.data(), text.size());
  settings_.shown = std::string_view(shown_, text.size());
  settings_.password_file = site.StorePasswordFile();
  settings_.timeout_ms = site.store_timeout_ms;
  settings_.retry_ms = site.store_retry_ms;
  // Site SHOP gives voq:{SHOP}:session: and a site without a name uses its data drive and \VOQ
  // between the braces. In a Redis Cluster only the text in braces picks the slot, so both keys of
  // a Rotate fall in the same one, as a script with two keys requires.
  size_t n = Append(prefix_, 0, sizeof prefix_, "voq:{");
  if (!site.SiteName().empty()) {
    n = Append(prefix_, n, sizeof prefix_, site.SiteName());
  } else {
    n = Append(prefix_, n, sizeof prefix_, site.DataDrive());
    n = Append(prefix_, n, sizeof prefix_, "\\VOQ");
  }
  prefix_size_ = Append(prefix_, n, sizeof prefix_, "}:session:");
}

void RedisSessionStore::KeyOf(const SessionKey& key, Key* out) const {
  out->size = Append(out->text, 0, sizeof out->text, std::string_view(prefix_, prefix_size_));
  out->size = Append(out->text, out->size, sizeof out->text, key.view());
}

// Both scripts answer 1 for done and 0 for refused. An error reply, as from a script that broke
// off, is no integer and so counts as a failure, not as a missing session.
StoreOutcome RedisSessionStore::Outcome(LinkOutcome outcome, const StoreReply& reply) const {
  if (outcome != LinkOutcome::kDone || reply.kind != StoreReply::kInteger) return StoreOutcome::kFailed;
  return reply.integer == 1 ? StoreOutcome::kDone : StoreOutcome::kAbsent;
}

bool RedisSessionStore::Ready() {
  if (!valid_ || link_ == nullptr) return false;
  const char* argv[] = {"PING"};
  size_t lengths[] = {4};
  StoreReply reply;
  return link_->Run(settings_, 1, argv, lengths, &reply) == LinkOutcome::kDone && reply.kind != StoreReply::kError;
}

StoreOutcome RedisSessionStore::Load(const SessionKey& key, time_t now, SessionValues* values, SessionTimes* times) {
  if (!valid_ || link_ == nullptr) return StoreOutcome::kFailed;
  Key k;
  KeyOf(key, &k);
  const char* argv[] = {"HGETALL", k.text};
  size_t lengths[] = {7, k.size};
  StoreReply reply;
  if (link_->Run(settings_, 2, argv, lengths, &reply) != LinkOutcome::kDone || reply.kind != StoreReply::kArray)
    return StoreOutcome::kFailed;
  // HGETALL answers a missing key with an empty array, not with an error.
  if (reply.count == 0) return StoreOutcome::kAbsent;
  values->Clear();
  *times = SessionTimes();
  // -1 stands for not seen. A missing field and one that ReadNumber refuses both leave it, so the
  // one check after the loop catches either.
  long long c = -1, t = -1, idle = -1, life = -1;
  for (size_t i = 0; i + 1 < reply.count; i += 2) {
    std::string_view field = link_->Item(i), value = link_->Item(i + 1);
    if (field.empty()) continue;
    // The prefix keeps a program's names apart from the times: a name "#c" is stored as "=#c" and
    // cannot overwrite the creation time.
    if (field[0] == '=') {
      if (!values->Set(field.substr(1), SessionValues::kPut, value)) return StoreOutcome::kFailed;
    } else if (field == "#c") {
      ReadNumber(value, &c);
    } else if (field == "#t") {
      ReadNumber(value, &t);
    } else if (field == "#i") {
      ReadNumber(value, &idle);
    } else if (field == "#l") {
      ReadNumber(value, &life);
    }
  }
  // A hash without its times is none of the package's: no session.
  if (c < 0 || t < 0 || idle < 0 || life < 0) return StoreOutcome::kAbsent;
  times->created = static_cast<time_t>(c);
  times->touched = static_cast<time_t>(t);
  times->idle = static_cast<long>(idle);
  times->life = static_cast<long>(life);
  // The store's own expiry runs on its clock; this check holds the session to the caller's `now`
  // as well.
  if (times->ExpiredAt(now)) {
    values->Clear();
    return StoreOutcome::kAbsent;
  }
  return StoreOutcome::kDone;
}

StoreOutcome RedisSessionStore::Create(const SessionKey& key, const SessionValues& values, const SessionTimes& times) {
  if (!valid_ || link_ == nullptr) return StoreOutcome::kFailed;
  Key k;
  KeyOf(key, &k);
  // Nine fixed arguments and two for each entry, with one slot to spare. A further fixed argument
  // must be counted here, or Put would drop the last ones.
  Args args(10 + 2 * EntryCount(values));
  if (!args.ok()) return StoreOutcome::kFailed;
  // A buffer for each number, since Args keeps pointers and all five must stand until Run.
  char digits[5][24];
  long long left = times.idle;
  // Created 1000, life 3600, last used 4000: 600 seconds of life are left, which beats an idle
  // limit of 1800.
  long long by_life = static_cast<long long>(times.created) + times.life - static_cast<long long>(times.touched);
  if (by_life < left) left = by_life;
  // EXPIRE with zero or less deletes the key at once, and the script would still answer 1.
  if (left < 1) left = 1;
  args.Put("EVAL");
  args.Put(kCreateScript);
  // EVAL takes this many of the next arguments as KEYS and the rest as ARGV, so the creation time
  // is ARGV[1] and the pairs start at ARGV[6]. The order of the Puts must match the script.
  args.Put("1");
  args.Put(k.view());
  args.Put(FormatDecimal(static_cast<long long>(times.created), digits[0]));
  args.Put(FormatDecimal(static_cast<long long>(times.touched), digits[1]));
  args.Put(FormatDecimal(times.idle, digits[2]));
  args.Put(FormatDecimal(times.life, digits[3]));
  args.Put(FormatDecimal(left, digits[4]));
  size_t at = 0;
  SessionValues::Entry e;
  while (values.Next(&at, &e)) {
    if (e.kind != SessionValues::kPut) continue;
    args.Put(e.name);
    args.Put(e.value);
  }
  StoreReply reply;
  LinkOutcome outcome = link_->Run(settings_, args.count(), args.argv(), args.lengths(), &reply);
  StoreOutcome result = Outcome(outcome, reply);
  // A key taken already is not a session this request may write over.
  return result == StoreOutcome::kAbsent ? StoreOutcome::kFailed : result;
}

// With `from` the script renames the hash first, so its times and entries move along, and then
// applies the changes under the new key. Without it the session changes in place. The lifetime is
// set anew from `now`: created 1000, life 3600, idle 1800 and now 4500 leave 100 seconds.
StoreOutcome RedisSessionStore::Change(const SessionKey* from, const SessionKey& to, const SessionValues* changes,
                                       time_t now) {
  if (!valid_ || link_ == nullptr) return StoreOutcome::kFailed;
  Key k_to, k_from;
  KeyOf(to, &k_to);
  if (from != nullptr) KeyOf(*from, &k_from);
  Args args(8 + 3 * (changes != nullptr ? EntryCount(*changes) : 0));
  if (!args.ok()) return StoreOutcome::kFailed;
  char digits[24];
  args.Put("EVAL");
  args.Put(kChangeScript);
  args.Put(from != nullptr ? "2" : "1");
  // The old key goes first: the script renames KEYS[1] to KEYS[2].
  if (from != nullptr) args.Put(k_from.view());
  args.Put(k_to.view());
  args.Put(FormatDecimal(static_cast<long long>(now), digits));
  if (changes != nullptr) {
    size_t at = 0;
    SessionValues::Entry e;
    while (changes->Next(&at, &e)) {
      args.Put(e.kind == SessionValues::kPut ? "p" : "d");
      args.Put(e.name);
      // A drop sends an empty value all the same, because the script steps through its arguments
      // by threes.
      args.Put(e.kind == SessionValues::kPut ? e.value : std::string_view());
    }
  }
  StoreReply reply;
  LinkOutcome outcome = link_->Run(settings_, args.count(), args.argv(), args.lengths(), &reply);
  return Outcome(outcome, reply);
}

StoreOutcome RedisSessionStore::Apply(const SessionKey& key, const SessionValues& changes, time_t now) {
  return Change(nullptr, key, &changes, now);
}

// kAbsent means the old session is gone or expired, or the new key is taken; the script's 0 does
// not tell which.
StoreOutcome RedisSessionStore::Rotate(const SessionKey& from, const SessionKey& to, const SessionValues& changes,
                                       time_t now) {
  return Change(&from, to, &changes, now);
}

// Without changes the script's loop has nothing to do, and only the time of last use and the key's
// lifetime are renewed.
StoreOutcome RedisSessionStore::Touch(const SessionKey& key, time_t now) { return Change(nullptr, key, nullptr, now); }

StoreOutcome RedisSessionStore::Delete(const SessionKey& key) {
  if (!valid_ || link_ == nullptr) return StoreOutcome::kFailed;
  Key k;
  KeyOf(key, &k);
  const char* argv[] = {"DEL", k.text};
  size_t lengths[] = {3, k.size};
  StoreReply reply;
  LinkOutcome outcome = link_->Run(settings_, 2, argv, lengths, &reply);
  if (outcome != LinkOutcome::kDone || reply.kind != StoreReply::kInteger) return StoreOutcome::kFailed;
  // DEL answers how many keys it removed, so 0 means the session was already gone.
  return reply.integer == 1 ? StoreOutcome::kDone : StoreOutcome::kAbsent;
}

}  // namespace voq::state
