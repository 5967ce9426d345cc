#include "state/session.h"

#include <cstring>
#include <new>

#include "frame/functions.h"
#include "frame/messages.h"
#include "frame/var_batch.h"
#include "platform/memory.h"
#include "platform/random.h"
#include "platform/sha256.h"

namespace voq::state {

namespace {

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kStem = "VOQ_SESSION.";
constexpr std::string_view kNewFlag = "VOQ_SESSION_NEW";
constexpr std::string_view kTokenName = "VOQ_TOKEN";
// The sweep goes through a 1/256 share of the store at each save.
constexpr unsigned kSweepShare = FileSessionStore::kDirectories;

int Base64Index(char c) {
  for (int i = 0; i < 64; ++i)
    if (kBase64Url[i] == c) return i;
  return -1;
}

template <typename T>
T* MakeOnHeap() {
  void* block = Allocate(sizeof(T));
  return block == nullptr ? nullptr : new (block) T();
}

template <typename T>
void DestroyOnHeap(T*& object) {
  if (object == nullptr) return;
  object->~T();
  Release(object);
  object = nullptr;
}

void KeyOf(const char id[kSessionIdSize], SessionKey* key, bool* hashed) {
  unsigned char digest[platform::kSha256Size];
  *hashed = platform::Sha256(std::string_view(id, kSessionIdSize), digest);
  if (!*hashed) return;
  constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof digest; ++i) {
    key->hex[2 * i] = kHex[digest[i] >> 4];
    key->hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  key->hex[64] = '\0';
}

// A fresh id and its key; false when the kernel gives no random bytes or the
// digest cannot be had.
bool NewId(Session& s) {
  unsigned char bytes[32];
  if (!platform::FillRandom(bytes, sizeof bytes)) return false;
  EncodeSessionId(bytes, s.id);
  bool hashed = false;
  KeyOf(s.id, &s.key, &hashed);
  return hashed;
}

bool UpperName(std::string_view name, Buffer& out) {
  out.Clear();
  if (!out.Append(name)) return false;
  UpperInPlace(out.data(), out.size());
  return true;
}

// VOQ_SESSION_NEW and the stem as `s` holds the session, with one call.
void SetVariables(Call& call, const Session* s) {
  VarBatch batch;
  batch.AppendDropStem(kStem);
  batch.Append(kNewFlag, s == nullptr ? "" : s->is_new ? "1" : "0");
  if (s != nullptr) {
    Buffer name;
    SessionValues::Entry e;
    for (size_t at = 0; s->values.Next(&at, &e);) {
      name.Clear();
      if (name.Append(kStem) && name.Append(e.name)) batch.Append(name.view(), e.value);
    }
  }
  batch.Send(call.host.pool);
}

void SetElement(Call& call, std::string_view name, std::string_view value, bool drop) {
  Buffer full;
  if (!full.Append(kStem) || !full.Append(name)) return;
  VarRequest request{full.view(), value, drop ? VarCode::kDrop : VarCode::kSet};
  SendOne(call.host.pool, request);
}

std::string_view StoreName(const SessionState& state) {
  if (state.redis != nullptr) return state.redis->Shown();
  return state.files != nullptr ? state.files->Root() : "";
}

// The store the site names: the file store under the data drive, or Redis
// through the process's connection.
SessionStore* ChooseStore(const SiteConfig& site, SessionState& state) {
  if (site.SessionStore() != "file" && state.link != nullptr) {
    if (state.redis == nullptr) state.redis = MakeOnHeap<RedisSessionStore>();
    if (state.redis != nullptr) state.redis->Configure(site, *state.link);
    return state.redis;
  }
  if (state.files == nullptr) state.files = MakeOnHeap<FileSessionStore>();
  if (state.files != nullptr) {
    state.files->SetDataDrive(site.DataDrive());
    state.files->set_lock_timeout_ms(site.lock_timeout_ms);
  }
  return state.files;
}

// Message 62, with VOQ_HTTP = 503 in the same interpreter call: the answer
// a program gives when it cannot know its visitor.
void ReportUnreachable(Call& call, std::string_view root) {
  const std::string_view* inserts[] = {&root};
  VarRequest status{"VOQ_HTTP", "503"};
  call.result.SetCode(SetMessage(call.host.pool, kMsgSessionUnreachable, 1, inserts, &status));
}

// The session the request's cookie names, or a new one. Sets
// `s.phase` to kUnreachable when the store or the digest fails.
void Begin(Session& s, Environment& env, time_t now) {
  std::string_view given;
  const char* header = env.Get("HTTP_COOKIE");
  bool hashed = true;
  if (header != nullptr && FindCookie(header, s.cookie_name, &given) && IsSessionIdForm(given)) {
    char id[kSessionIdSize];
    for (size_t i = 0; i < kSessionIdSize; ++i) id[i] = given[i];
    SessionKey key;
    KeyOf(id, &key, &hashed);
    if (hashed) {
      switch (s.store->Load(key, now, &s.values, &s.times)) {
        case StoreOutcome::kDone:
          for (size_t i = 0; i < kSessionIdSize; ++i) s.id[i] = id[i];
          s.key = key;
          s.is_new = false;
          s.stored = true;
          return;
        case StoreOutcome::kAbsent: break;  // a new session, under an id of our own
        case StoreOutcome::kFailed: s.phase = Session::Phase::kUnreachable; return;
      }
    }
  }
  if (!hashed || !s.store->Ready() || !NewId(s)) {
    s.phase = Session::Phase::kUnreachable;
    return;
  }
  s.times = SessionTimes{now, now, s.idle, s.life};
}

// The session stored now, as it stands: what a new session needs before its
// cookie may be sent.
bool StoreNew(Session& s, time_t now) {
  s.times.touched = now;
  if (s.store->Create(s.key, s.values, s.times) != StoreOutcome::kDone) return false;
  s.stored = true;
  s.cookie_due = true;
  s.removal_due = false;
  s.changes.Clear();
  return true;
}

// A new session that nobody has asked to keep costs the store nothing.
bool WantsStoring(const Session& s) { return !s.stored && !s.gone && !s.values.empty(); }

// Another request ended the session or moved it to a new id: this one's
// changes are dropped, and the old id is never brought back.
void Gone(Session& s) {
  s.stored = false;
  s.gone = true;
}

// Saves the pending changes: applied by name to a stored session, or a new
// session stored while its cookie can still be sent. False when the store
// did not take them (a session another request ended or moved meanwhile
// included: its changes are dropped, and it is not made again).
bool Save(Session& s, time_t now, bool at_end) {
  if (s.stored) {
    if (s.changes.empty()) {
      // An unchanged session is only touched, and not at every request.
      long every = s.times.idle / 2 < 60 ? s.times.idle / 2 : 60;
      if (now - s.times.touched < every) return true;
      StoreOutcome touched = s.store->Touch(s.key, now);
      if (touched == StoreOutcome::kAbsent) Gone(s);
      if (touched == StoreOutcome::kDone) s.times.touched = now;
      return touched == StoreOutcome::kDone;
    }
    StoreOutcome applied = s.store->Apply(s.key, s.changes, now);
    if (applied == StoreOutcome::kAbsent) Gone(s);
    if (applied != StoreOutcome::kDone) return false;
    s.changes.Clear();
    s.times.touched = now;
    return true;
  }
  if (!WantsStoring(s) || s.header_written || at_end) return true;
  return StoreNew(s, now);
}

void SweepShare(SessionStore* store, time_t now) {
  unsigned char part = 0;
  if (platform::FillRandom(&part, 1)) store->Sweep(now, part, kSweepShare);
}

// The name argument, upper-cased; false with message 17 when it is missing.
bool TakeName(Call& call, std::string_view action, Buffer& name) {
  std::string_view given = call.args[1];
  if (call.args.count() < 2 || call.args.omitted(1) || given.empty()) {
    Buffer what;
    what.Append("VOQSession('");
    what.Append(action);
    what.Append("')");
    const std::string_view texts[] = {what.view(), "2"};
    const std::string_view* inserts[] = {&texts[0], &texts[1]};
    call.result.SetCode(SetMessage(call.host.pool, kMsgArgumentCount, 2, inserts));
    return false;
  }
  if (UpperName(given, name)) return true;
  Report(call, kMsgNoMemory);
  return false;
}

void Read(Call& call, Session& s) {
  Buffer name;
  if (!TakeName(call, "Read", name)) return;
  SessionValues::Entry e;
  std::string_view value = s.values.Find(name.view(), &e) ? e.value : std::string_view();
  SetMessage(call.host.pool, kMsgOk);
  char* out = OpenResult(call, value.size());
  if (out != nullptr && !value.empty()) std::memcpy(out, value.data(), value.size());
}

// Whether a change may be made now: a new session that no header block
// stored can no longer get its cookie.
bool CookieStillPossible(Call& call, const Session& s, std::string_view action) {
  if (s.stored || !s.header_written) return true;
  Report(call, kMsgSessionAfterHeader, action);
  return false;
}

// Sets `name` to `value` in the session and in the stem; message 71 when
// the session would outgrow its bound.
bool PutValue(Call& call, Session& s, std::string_view name, std::string_view value) {
  SessionValues::Entry old;
  size_t size = s.values.DataSize();
  if (s.values.Find(name, &old)) size -= old.name.size() + old.value.size();
  if (size + name.size() + value.size() > s.max_data) {
    char digits[24];
    Report(call, kMsgSessionTooLarge, FormatDecimal(static_cast<long long>(s.max_data), digits));
    return false;
  }
  // Room in both first, so that the session and its changes never disagree.
  if (!s.values.Reserve(name, value) || !s.changes.Reserve(name, value)) {
    Report(call, kMsgNoMemory);
    return false;
  }
  s.values.Set(name, SessionValues::kPut, value);
  s.changes.Set(name, SessionValues::kPut, value);
  SetElement(call, name, value, false);
  return true;
}

void Put(Call& call, Session& s) {
  Buffer name;
  if (!TakeName(call, "Put", name) || !CookieStillPossible(call, s, "Put")) return;
  if (PutValue(call, s, name.view(), call.args[2])) Report(call, kMsgOk);
}

void Drop(Call& call, Session& s) {
  Buffer name;
  if (!TakeName(call, "Drop", name)) return;
  s.values.Remove(name.view());
  if (s.stored && !s.changes.Set(name.view(), SessionValues::kDrop)) {
    Report(call, kMsgNoMemory);
    return;
  }
  if (!s.stored) s.changes.Remove(name.view());
  SetElement(call, name.view(), "", true);
  Report(call, kMsgOk);
}

void Rotate(Call& call, Session& s, std::string_view store_name, time_t now) {
  if (s.header_written) {
    Report(call, kMsgSessionAfterHeader, "New");
    return;
  }
  SessionKey old_key = s.key;
  char old_id[kSessionIdSize];
  for (size_t i = 0; i < kSessionIdSize; ++i) old_id[i] = s.id[i];
  if (!NewId(s)) {
    ReportUnreachable(call, store_name);
    return;
  }
  if (s.stored) {
    StoreOutcome moved = s.store->Rotate(old_key, s.key, s.changes, now);
    if (moved == StoreOutcome::kFailed) {
      s.key = old_key;
      for (size_t i = 0; i < kSessionIdSize; ++i) s.id[i] = old_id[i];
      Report(call, kMsgSessionNotSaved, store_name);
      return;
    }
    // Ended by another request meanwhile: what this one holds becomes a new
    // session, stored only if the header block finds something in it.
    s.stored = moved == StoreOutcome::kDone;
    s.gone = false;  // the new id is this session's own
    s.cookie_due = s.stored;
    s.changes.Clear();
    if (!s.stored) s.changes.Apply(s.values);
  }
  Report(call, kMsgOk);
}

void End(Call& call, Session& s, std::string_view store_name, time_t now) {
  bool deleted = !s.stored || s.store->Delete(s.key) == StoreOutcome::kDone;
  bool had_cookie = s.stored || !s.is_new;
  s.values.Clear();
  s.changes.Clear();
  s.stored = false;
  s.gone = false;  // a new session, under the new id below
  s.cookie_due = false;
  s.removal_due = had_cookie && !s.header_written;
  s.is_new = true;
  // What the program puts from here on is a new session's, under a new id.
  if (!NewId(s)) s.phase = Session::Phase::kUnreachable;
  s.times = SessionTimes{now, now, s.idle, s.life};
  SetVariables(call, &s);
  if (deleted)
    Report(call, kMsgOk);
  else
    Report(call, kMsgSessionNotSaved, store_name);
}

void Token(Call& call, Session& s, std::string_view store_name) {
  SessionValues::Entry e;
  bool have = s.values.Find(kTokenName, &e);
  if (call.args.count() >= 2 && !call.args.omitted(1)) {
    bool same = have && SameSecret(call.args[1], e.value);
    Report(call, same ? kMsgOk : kMsgSessionTokenMismatch);
    return;
  }
  if (!have) {
    if (!CookieStillPossible(call, s, "Token")) return;
    unsigned char bytes[32];
    char token[kSessionIdSize];
    if (!platform::FillRandom(bytes, sizeof bytes)) {
      ReportUnreachable(call, store_name);
      return;
    }
    EncodeSessionId(bytes, token);
    if (!PutValue(call, s, kTokenName, std::string_view(token, kSessionIdSize))) return;
    s.values.Find(kTokenName, &e);
  }
  SetMessage(call.host.pool, kMsgOk);
  call.result.SetText(e.value);
}

void Open(Call& call, const SiteConfig& site, SessionState& state) {
  if (state.session != nullptr) {
    if (state.session->phase == Session::Phase::kUnreachable) {
      ReportUnreachable(call, StoreName(state));
    } else {
      Report(call, kMsgOk);
    }
    return;
  }
  SessionStore* store = ChooseStore(site, state);
  void* block = store == nullptr ? nullptr : Allocate(sizeof(Session));
  if (block == nullptr) {
    Report(call, kMsgNoMemory);
    return;
  }
  Session* s = new (block) Session(site, store);
  state.session = s;
  Begin(*s, call.host.env, call.host.now());
  if (s->phase == Session::Phase::kUnreachable) {
    s->values.Clear();
    SetVariables(call, nullptr);
    ReportUnreachable(call, StoreName(state));
    return;
  }
  SetVariables(call, s);
  Report(call, kMsgOk);
}

}  // namespace

bool IsSessionIdForm(std::string_view text) {
  if (text.size() != kSessionIdSize) return false;
  for (char c : text)
    if (Base64Index(c) < 0) return false;
  // 256 bits leave the last character's two low bits empty.
  return (Base64Index(text.back()) & 3) == 0;
}

void EncodeSessionId(const unsigned char bytes[32], char out[kSessionIdSize]) {
  size_t o = 0;
  unsigned bits = 0;
  int held = 0;
  for (size_t i = 0; i < 32; ++i) {
    bits = bits << 8 | bytes[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out[o++] = kBase64Url[(bits >> held) & 63];
    }
  }
  out[o++] = kBase64Url[(bits << (6 - held)) & 63];  // the last 2 bits, then zeroes
}

bool FindCookie(std::string_view header, std::string_view name, std::string_view* value) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
      *value = pair.substr(name.size() + 1);
      return true;
    }
  }
  return false;
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

Session::Session(const SiteConfig& site, SessionStore* session_store)
    : cookie_name(site.SessionCookie()),
      secure(site.session_secure),
      persist(site.session_persist),
      idle(site.session_idle),
      life(site.session_life),
      max_data(site.session_max_data),
      store(session_store) {}

// The Set-Cookie line that sends `value` (empty: removes the cookie).
bool AppendCookieLine(const Session& s, Environment& env, std::string_view value, Buffer& lines) {
  bool https = s.secure == SiteConfig::SecureCookie::kAlways;
  if (s.secure == SiteConfig::SecureCookie::kAuto) {
    const char* flag = env.Get("HTTPS");
    std::string_view on = flag != nullptr ? flag : "";
    https = on == "on" || on == "ON" || on == "1";
  }
  char digits[24];
  bool ok = lines.Append("Set-Cookie: ") && lines.Append(s.cookie_name) && lines.Append('=') &&
            lines.Append(value) && lines.Append("; Path=/");
  if (value.empty())
    ok = ok && lines.Append("; Max-Age=0");
  else if (s.persist > 0)
    ok = ok && lines.Append("; Max-Age=") && lines.Append(FormatDecimal(s.persist, digits));
  ok = ok && lines.Append("; HttpOnly; SameSite=Lax");
  if (https) ok = ok && lines.Append("; Secure");
  return ok && lines.Append('\n');
}

bool Session::AppendLines(Environment& env, time_t now, Buffer& lines) {
  if (header_written || phase != Phase::kOpen) return true;
  bool storing = WantsStoring(*this);
  size_t mark = lines.size();
  std::string_view sent = std::string_view(id, kSessionIdSize);
  // The line is made before the session is stored, so that memory running
  // out leaves neither a session without its cookie nor the reverse; a
  // block that fails is not written, and the next one tries again.
  if (storing || cookie_due) {
    if (!AppendCookieLine(*this, env, sent, lines)) {
      lines.Truncate(mark);
      return false;
    }
    if (storing && !StoreNew(*this, now)) {
      lines.Truncate(mark);
      if (removal_due && !AppendCookieLine(*this, env, "", lines)) {
        lines.Truncate(mark);
        return false;
      }
    }
  } else if (removal_due && !AppendCookieLine(*this, env, "", lines)) {
    lines.Truncate(mark);
    return false;
  }
  header_written = true;
  cookie_due = removal_due = false;
  return true;
}

void VoqSession(Call& call, const SiteConfig& site, SessionState& state) {
  std::string_view action = call.args.text_z(0);
  char letter = action.empty() ? '\0' : UpperAscii(action[0]);
  if (letter == 'O') {
    Open(call, site, state);
    return;
  }
  if (std::string_view("RPDNETS").find(letter) == std::string_view::npos || letter == '\0') {
    Report(call, kMsgSessionBadAction, action);
    return;
  }
  Session* s = state.session;
  if (s == nullptr) {
    Report(call, kMsgSessionNotOpen);
    return;
  }
  if (s->phase == Session::Phase::kUnreachable) {
    ReportUnreachable(call, StoreName(state));
    return;
  }
  time_t now = call.host.now();
  switch (letter) {
    case 'R': Read(call, *s); break;
    case 'P': Put(call, *s); break;
    case 'D': Drop(call, *s); break;
    case 'N': Rotate(call, *s, StoreName(state), now); break;
    case 'E': End(call, *s, StoreName(state), now); break;
    case 'T': Token(call, *s, StoreName(state)); break;
    default:
      if (Save(*s, now, false)) {
        SweepShare(s->store, now);
        Report(call, kMsgOk);
      } else {
        Report(call, kMsgSessionNotSaved, StoreName(state));
      }
      break;
  }
}

bool EndSession(SessionState& state, time_t now, Output& log) {
  Session* s = state.session;
  bool saved = true;
  if (s != nullptr && s->phase == Session::Phase::kOpen) {
    saved = Save(*s, now, true);
    // A save to a session that another request ended is dropped on purpose:
    // nothing to tell.
    if (!saved && s->stored) {
      // One write for the line, which a pool worker's error stream would
      // otherwise pass on in pieces, each a line of the server's log.
      char line[512];
      size_t n = 0;
      for (std::string_view piece : {std::string_view(FindMessage(kMsgSessionNotSaved)->id),
                                     std::string_view(" The session could not be saved in "), StoreName(state)}) {
        size_t take = piece.size() < sizeof line - 1 - n ? piece.size() : sizeof line - 1 - n;
        std::memcpy(line + n, piece.data(), take);
        n += take;
      }
      line[n++] = '\n';
      log.Write(std::string_view(line, n));
    } else {
      saved = true;
    }
    if (s->stored) SweepShare(s->store, now);
  }
  ReleaseSession(state);
  return saved;
}

void ReleaseSession(SessionState& state) {
  DestroyOnHeap(state.session);
  DestroyOnHeap(state.files);
  DestroyOnHeap(state.redis);
}

}  // namespace voq::state
