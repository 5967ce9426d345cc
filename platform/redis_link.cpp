#include "platform/redis_link.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace voq::platform {

namespace {

// The library's own names for what the package reads of it, declared here
// rather than taken from its headers: only the leading fields of its
// context and its reply, as version 0.14 lays them out, and six functions.
// Later versions lay the context out otherwise, so only that soname is
// loaded.
constexpr const char kLibrary[] = "libhiredis.so.0.14";

struct Context {  // redisContext's leading fields
  int err;
  char errstr[128];
  int fd;
};

struct Reply {  // redisReply
  int type;
  long long integer;
  unsigned len;  // 0.14 has an int here, later versions a size_t: the low half, either way on this ABI
  unsigned len_high;
  char* str;
  size_t elements;
  Reply** element;
};

enum ReplyType { kString = 1, kArray = 2, kInteger = 3, kNil = 4, kStatus = 5, kError = 6 };
enum ContextError { kErrIo = 1, kErrEof = 3 };

struct Library {
  Context* (*connect_tcp)(const char* ip, int port, const struct timeval tv);  // redisConnectWithTimeout
  Context* (*connect_unix)(const char* path, const struct timeval tv);       // redisConnectUnixWithTimeout
  int (*set_timeout)(Context* c, const struct timeval tv);                    // redisSetTimeout
  void* (*command_argv)(Context* c, int argc, const char** argv, const size_t* lengths);  // redisCommandArgv
  void (*free_reply)(void* reply);                                            // freeReplyObject
  void (*free_context)(Context* c);                                           // redisFree
};

// Loaded once per process; null until then, and when it cannot be loaded.
Library library;
bool library_tried = false;
bool library_loaded = false;

template <typename F>
bool Find(void* handle, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(handle, name));
  return *out != nullptr;
}

bool LoadLibrary() {
  if (library_tried) return library_loaded;
  library_tried = true;
  void* handle = dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return false;
  library_loaded = Find(handle, "redisConnectWithTimeout", &library.connect_tcp) &&
                   Find(handle, "redisConnectUnixWithTimeout", &library.connect_unix) &&
                   Find(handle, "redisSetTimeout", &library.set_timeout) &&
                   Find(handle, "redisCommandArgv", &library.command_argv) &&
                   Find(handle, "freeReplyObject", &library.free_reply) && Find(handle, "redisFree", &library.free_context);
  return library_loaded;
}

struct timeval Interval(long ms) {
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

// SIGPIPE held back for one command: a write to a store that closed the
// connection then fails with EPIPE instead of ending the process. A SIGPIPE
// the command raised is taken off the pending set before the mask goes back.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
  }
  ~PipeSignalHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      struct timespec zero = {0, 0};
      sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_;
  bool was_pending_ = false;
};

// The password file's first line: "password", or "user password" for an
// ACL user. The bytes are wiped when the caller is done with them.
struct Secret {
  char text[512];
  size_t size = 0;
  size_t user_size = 0;  // > 0: text holds "user password", the user's part this long
  ~Secret() { explicit_bzero(text, sizeof text); }
};

bool ReadSecret(std::string_view path, Secret* secret) {
  char name[4096];
  if (path.size() >= sizeof name) return false;
  memcpy(name, path.data(), path.size());
  name[path.size()] = '\0';
  // Never waits: a FIFO or a device in its place reads as no password.
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  ssize_t n = read(fd, secret->text, sizeof secret->text - 1);
  close(fd);
  if (n <= 0) return false;
  size_t size = 0;
  while (size < static_cast<size_t>(n) && secret->text[size] != '\n' && secret->text[size] != '\r') ++size;
  secret->size = size;
  for (size_t i = 0; i < size; ++i)
    if (secret->text[i] == ' ') {
      secret->user_size = i;
      break;
    }
  return size > 0 && secret->user_size + 1 < size;
}

}  // namespace

long ProcessId() { return static_cast<long>(getpid()); }

long long MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool StoreLibraryLoaded() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps)) found = strstr(line, "libhiredis") != nullptr;
  std::fclose(maps);
  return found;
}

void RedisLink::SetFailure(const char* a, const char* b) {
  int n = std::snprintf(failure_, sizeof failure_, "%s%s%s", a, b ? ": " : "", b ? b : "");
  failure_size_ = n < 0 ? 0 : static_cast<size_t>(n) < sizeof failure_ ? static_cast<size_t>(n) : sizeof failure_ - 1;
}

void RedisLink::Close() {
  ForgetReply();
  if (context_ != nullptr) {
    library.free_context(static_cast<Context*>(context_));
  }
  context_ = nullptr;
  pid_ = 0;
  explicit_bzero(key_, key_size_);
  key_size_ = 0;
}

// The key of a connection: the setting as given (its password included,
// kept here and nowhere shown) and the password file's path. A key that
// does not fit is never matched, so such a connection is never reused.
namespace {
size_t MakeKey(const StoreSettings& settings, char (&out)[4096]) {
  size_t need = settings.text.size() + 1 + settings.password_file.size();
  if (need > sizeof out) return 0;
  // An empty part may have no storage at all: memcpy may not be given that.
  if (!settings.text.empty()) memcpy(out, settings.text.data(), settings.text.size());
  out[settings.text.size()] = '\n';  // a byte neither part may hold
  if (!settings.password_file.empty())
    memcpy(out + settings.text.size() + 1, settings.password_file.data(), settings.password_file.size());
  return need;
}
}  // namespace

void RedisLink::SetKey(const StoreSettings& settings) { key_size_ = MakeKey(settings, key_); }

bool RedisLink::SameKey(const StoreSettings& settings) const {
  char wanted[kKeyCapacity];
  size_t n = MakeKey(settings, wanted);
  return n != 0 && n == key_size_ && memcmp(wanted, key_, n) == 0;
}

LinkOutcome RedisLink::Command(size_t argc, const char* const* argv, const size_t* lengths, StoreReply* reply) {
  ForgetReply();
  Context* c = static_cast<Context*>(context_);
  void* raw;
  int saved_errno;
  {
    PipeSignalHeld held;
    errno = 0;
    raw = library.command_argv(c, static_cast<int>(argc), const_cast<const char**>(argv), lengths);
    saved_errno = errno;
  }
  if (raw == nullptr) {
    if (c->err == kErrIo && (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK)) {
      SetFailure("no answer within the timeout");
      return LinkOutcome::kTimedOut;
    }
    SetFailure(c->errstr[0] != '\0' ? c->errstr : "the connection failed");
    // A write to a connection the store had closed reached nothing.
    return saved_errno == EPIPE ? LinkOutcome::kNotSent : LinkOutcome::kUnknown;
  }
  const Reply* r = static_cast<const Reply*>(raw);
  *reply = StoreReply();
  switch (r->type) {
    case kInteger:
      reply->kind = StoreReply::kInteger;
      reply->integer = r->integer;
      break;
    case kNil: reply->kind = StoreReply::kNil; break;
    case kString: reply->kind = StoreReply::kString; break;
    case kError: {
      reply->kind = StoreReply::kError;
      int n = std::snprintf(failure_, sizeof failure_, "the store answered: %.*s",
                            static_cast<int>(r->len < 160 ? r->len : 160), r->str ? r->str : "");
      failure_size_ = n < 0 ? 0 : static_cast<size_t>(n) < sizeof failure_ ? static_cast<size_t>(n) : sizeof failure_ - 1;
      break;
    }
    case kArray:
      reply->kind = StoreReply::kArray;
      reply->count = r->elements;
      for (size_t i = 0; i < r->elements; ++i) {
        bool integer = r->element[i]->type == kInteger;
        reply->integers = reply->integers && integer;
        if (i < StoreReply::kLargestArray) reply->items[i] = integer ? r->element[i]->integer : 0;
      }
      break;
    default: reply->kind = StoreReply::kOther; break;
  }
  reply_ = raw;  // for Item, until the next command
  return LinkOutcome::kDone;
}

void RedisLink::ForgetReply() {
  if (reply_ != nullptr) library.free_reply(reply_);
  reply_ = nullptr;
}

std::string_view RedisLink::Item(size_t i) const {
  const Reply* r = static_cast<const Reply*>(reply_);
  if (r == nullptr) return {};
  if (r->type == kString) return i == 0 ? std::string_view(r->str, r->len) : std::string_view();
  if (r->type != kArray || i >= r->elements) return {};
  const Reply* item = r->element[i];
  if (item->type != kString || item->str == nullptr) return {};
  return std::string_view(item->str, item->len);
}

bool RedisLink::Authenticate(const StoreSettings& settings) {
  Secret secret;
  const char* argv[3] = {"AUTH", nullptr, nullptr};
  size_t lengths[3] = {4, 0, 0};
  size_t argc = 2;
  if (!settings.password_file.empty()) {
    if (!ReadSecret(settings.password_file, &secret)) {
      SetFailure("the password file cannot be read, or holds no password");
      return false;
    }
    if (secret.user_size > 0) {
      argv[1] = secret.text;
      lengths[1] = secret.user_size;
      argv[2] = secret.text + secret.user_size + 1;
      lengths[2] = secret.size - secret.user_size - 1;
      argc = 3;
    } else {
      argv[1] = secret.text;
      lengths[1] = secret.size;
    }
  } else if (!settings.address.password.empty()) {
    argv[1] = settings.address.password.data();
    lengths[1] = settings.address.password.size();
  } else {
    return true;
  }
  StoreReply reply;
  if (Command(argc, argv, lengths, &reply) != LinkOutcome::kDone) return false;
  if (reply.kind != StoreReply::kError) return true;
  // The store's own words name no password; ours say which setting to look at.
  SetFailure("the store refused the password (VOQ_STORE_PASSWORD_FILE or the URL's)");
  return false;
}

bool RedisLink::Select(const StoreSettings& settings) {
  if (settings.address.db == 0) return true;
  char digits[8];
  int n = std::snprintf(digits, sizeof digits, "%u", settings.address.db);
  const char* argv[2] = {"SELECT", digits};
  size_t lengths[2] = {6, static_cast<size_t>(n)};
  StoreReply reply;
  if (Command(2, argv, lengths, &reply) != LinkOutcome::kDone) return false;
  if (reply.kind == StoreReply::kError) return false;
  return true;
}

bool RedisLink::Open(const StoreSettings& settings) {
  if (!LoadLibrary()) {
    SetFailure("libhiredis.so.0.14 cannot be loaded (Debian's package libhiredis0.14)");
    return false;
  }
  char where[StoreAddress::kLongestSocketPath + 256];
  struct timeval tv = Interval(settings.timeout_ms);
  const StoreAddress& a = settings.address;
  std::string_view text = a.kind == StoreAddress::kUnix ? a.path : a.host;
  if (text.size() >= sizeof where) {
    SetFailure("the address is too long");
    return false;
  }
  memcpy(where, text.data(), text.size());
  where[text.size()] = '\0';
  Context* c = a.kind == StoreAddress::kUnix ? library.connect_unix(where, tv) : library.connect_tcp(where, a.port, tv);
  if (c == nullptr) {
    SetFailure("out of memory");
    return false;
  }
  if (c->err != 0) {
    SetFailure("cannot connect", c->errstr);
    library.free_context(c);
    return false;
  }
  // The descriptor is the package's own, not the program's: no child the
  // program starts inherits it.
  if (c->fd >= 0) fcntl(c->fd, F_SETFD, fcntl(c->fd, F_GETFD) | FD_CLOEXEC);
  library.set_timeout(c, tv);
  context_ = c;
  pid_ = getpid();
  SetKey(settings);
  if (!Authenticate(settings) || !Select(settings)) {
    Close();
    return false;
  }
  return true;
}

LinkOutcome RedisLink::Fail(LinkOutcome outcome, const StoreSettings& settings) {
  Close();
  rest_until_ms_ = MonotonicMs() + settings.retry_ms;
  return outcome;
}

LinkOutcome RedisLink::Run(const StoreSettings& settings, size_t argc, const char* const* argv, const size_t* lengths,
                           StoreReply* reply, bool rest) {
  *reply = StoreReply();
  // Inherited through a fork: the parent's, never used here. Letting go of
  // the child's copy of the descriptor sends nothing on it.
  if (context_ != nullptr && pid_ != getpid()) Close();
  if (context_ != nullptr && !SameKey(settings)) Close();
  if (rest && rest_until_ms_ != 0 && MonotonicMs() < rest_until_ms_) {
    SetFailure("not tried: waiting after a failure (VOQ_STORE_RETRY)");
    return LinkOutcome::kResting;
  }
  if (context_ != nullptr) {
    // A kept connection that the store closed meanwhile (a restart, its idle
    // timeout) reads as readable at once: open a new one before sending, so
    // that no command goes out on a connection already dead.
    struct pollfd p = {static_cast<Context*>(context_)->fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) Close();
  }
  if (context_ == nullptr && !Open(settings)) return Fail(LinkOutcome::kNotSent, settings);
  LinkOutcome outcome = Command(argc, argv, lengths, reply);
  if (outcome != LinkOutcome::kDone) return Fail(outcome, settings);
  rest_until_ms_ = 0;
  return outcome;
}

}  // namespace voq::platform
