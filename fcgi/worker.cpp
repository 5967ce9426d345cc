#include "fcgi/worker.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "fcgi/connection.h"
#include "fcgi/log.h"
#include "fcgi/script_path.h"
#include "include/voqserv/host.h"
#include "rexx/saa.h"

extern char** environ;

namespace voq::fcgi {

namespace {

volatile sig_atomic_t stop_requested = 0;     // SIGTERM, SIGINT: finish, serve what waits, end
volatile sig_atomic_t recycle_requested = 0;  // SIGHUP: finish the request and end

void OnStop(int) { stop_requested = 1; }
void OnRecycle(int) { recycle_requested = 1; }

// A line of the worker's own about one request, for the server's error log
// after what the program wrote there, in the pool log's form; cut short at
// 2 kB, as the pool log's lines are.
[[gnu::format(printf, 4, 5)]] void Tell(Connection& connection, Level level, const char* program,
                                        const char* format, ...) {
  static const char* const kLevelNames[] = {"error", "warning", "notice"};
  char line[2048];
  int used = std::snprintf(line, sizeof line, "voqserv-fcgi[%d]: %s: %s%s",
                           static_cast<int>(getpid()), kLevelNames[static_cast<int>(level)],
                           program ? program : "", program ? ": " : "");
  if (used < 0 || static_cast<std::size_t>(used) >= sizeof line) used = sizeof line - 1;
  va_list arguments;
  va_start(arguments, format);
  int wrote = std::vsnprintf(line + used, sizeof line - used - 1, format, arguments);
  va_end(arguments);
  std::size_t length = used + static_cast<std::size_t>(wrote > 0 ? wrote : 0);
  length = std::min(length, sizeof line - 2);
  line[length++] = '\n';
  connection.Write(kStderr, line, length);
}

void Respond(Connection& connection, int status, const char* reason, const char* text) {
  char response[512];
  int length = std::snprintf(response, sizeof response,
                             "Status: %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%s\n",
                             status, reason, text);
  if (length > 0)
    connection.Write(kStdout, response, std::min(static_cast<std::size_t>(length), sizeof response - 1));
}

// --- The program cache: each program read and tokenised once per worker.

struct Program {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  // Its ctime was not yet a tick old when it was read: a rewrite in the same
  // tick would leave every time as it was, so the text is compared again.
  bool unsettled = true;
  unsigned long zero_line = 0;  // the line of its first zero byte; 0 for none
  RXSTRING instore[2] = {{0, nullptr}, {0, nullptr}};  // the source, the interpreter's image
};

void Release(Program& program) {
  std::free(program.instore[0].strptr);
  if (program.instore[1].strptr) RexxFreeMemory(program.instore[1].strptr);
  program.instore[0] = {0, nullptr};
  program.instore[1] = {0, nullptr};
}

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The inode's change time is set by the kernel at each write and each
// change of the other times, so a program rewritten with its size and
// modification time put back still shows; the rest tells a file replaced.
bool SameFile(const Program& program, const struct stat& status) {
  return program.instore[0].strptr && !program.unsettled && program.device == status.st_dev &&
         program.inode == status.st_ino && program.size == status.st_size &&
         Same(program.modified, status.st_mtim) && Same(program.changed, status.st_ctim);
}

// A site's programs are few; a pool given many more keeps the most recent.
constexpr std::size_t kCacheLimit = 256;

// The whole file, even when it grew since its size was taken; null, with
// errno, when any of it could not be read or held: never half a program.
char* ReadSource(int fd, std::size_t size, std::size_t& length) {
  std::size_t capacity = size + 1;
  char* source = static_cast<char*>(std::malloc(capacity));
  length = 0;
  while (source) {
    if (length == capacity) {
      char* larger = static_cast<char*>(std::realloc(source, capacity * 2));
      if (!larger) break;
      source = larger;
      capacity *= 2;
    }
    ssize_t got = read(fd, source + length, capacity - length);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return source;
    if (got < 0) break;
    length += static_cast<std::size_t>(got);
  }
  int saved = errno;
  std::free(source);
  errno = saved;
  return nullptr;
}

unsigned long ZeroLine(const char* source, std::size_t length) {
  const char* zero = static_cast<const char*>(std::memchr(source, '\0', length));
  if (!zero) return 0;
  unsigned long line = 1;
  for (const char* at = source; at < zero; ++at) line += *at == '\n';
  return line;
}

bool Settled(const timespec& changed) {
  timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now.tv_sec - changed.tv_sec > 1;
}

enum class Loaded { kReady, kCannotRead, kNoMemory };

// Reads the program again only when its file shows a change; a file whose
// times moved but whose text is the same keeps its tokenised image.
Loaded Load(std::unordered_map<std::string, Program>& cache, const Script& script,
            Program*& found_program, std::string& why) {
  auto found = cache.find(script.path);
  if (found != cache.end() && SameFile(found->second, script.status)) {
    found_program = &found->second;
    return Loaded::kReady;
  }
  int fd = open(script.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // resolved: a link now is a swap
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    why = "the program " + script.path + " cannot be read: " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return Loaded::kCannotRead;
  }
  std::size_t length = 0;
  char* source = ReadSource(fd, static_cast<std::size_t>(status.st_size), length);
  int error = errno;
  close(fd);
  if (!source) {
    why = "the program " + script.path + " cannot be read: " + std::strerror(error);
    return error == ENOMEM ? Loaded::kNoMemory : Loaded::kCannotRead;
  }
  if (found == cache.end()) {
    if (cache.size() >= kCacheLimit) {
      for (auto& entry : cache) Release(entry.second);
      cache.clear();
    }
    found = cache.emplace(script.path, Program{}).first;
  }
  Program& program = found->second;
  bool same_text = program.instore[0].strptr && program.instore[0].strlength == length &&
                   std::memcmp(program.instore[0].strptr, source, length) == 0;
  if (same_text) {
    std::free(source);
  } else {
    Release(program);
    program.instore[0] = {length, source};
    program.zero_line = ZeroLine(source, length);
  }
  program.device = status.st_dev;
  program.inode = status.st_ino;
  program.size = status.st_size;
  program.modified = status.st_mtim;
  program.changed = status.st_ctim;
  program.unsettled = !Settled(status.st_ctim);
  found_program = &program;
  return Loaded::kReady;
}

// --- The response, on its way from the program to the server.

// What the program writes to its standard output is held until its header
// block ends (at the first empty line), so that a program that writes
// nothing, or runs out of time before its headers are out, can still be
// answered for; from then on it is passed on as it arrives, and the worker
// holds no more of it than one read. A program that never ends its headers
// has them passed on once this much is held.
constexpr std::size_t kHeldLimit = 65536;

struct Response {
  std::string held;
  std::size_t searched = 0;        // of held, where no header block ends
  bool passing = false;            // the header block went on
  unsigned long long written = 0;  // all the program wrote to descriptor 1
  bool cut = false;                // over --max-response: the rest is dropped
};

bool HeaderBlockEnds(Response& response) {
  const std::string& held = response.held;
  if (held.compare(0, 1, "\n") == 0 || held.compare(0, 2, "\r\n") == 0) return true;
  for (std::size_t at = response.searched; at < held.size(); ++at) {
    if (held[at] != '\n') continue;
    if (at + 1 < held.size() && held[at + 1] == '\n') return true;
    if (at + 2 < held.size() && held[at + 1] == '\r' && held[at + 2] == '\n') return true;
  }
  response.searched = held.size() > 2 ? held.size() - 2 : 0;
  return false;
}

// --- The request's companion thread: passes the program's output on while
// it runs, and ends a program that runs too long.
//
// While a program runs the companion alone writes to the request, and once
// the main thread has marked it finished (under the lock) the main thread
// alone, so that the response's bytes keep their order.

struct Worker;

// Most programs end within this long: until then the companion leaves the
// pipes alone (they hold 64 kB each) and the main thread takes all they
// hold at the end, which spares a short request the companion's wake-ups at
// each write.
constexpr long kQuietNanoseconds = 10 * 1000 * 1000;
// While requests keep coming the companion looks in on its own clock, this
// often, so that starting a request costs no wake-up of another thread; a
// second after the last request began it sleeps until it is woken.
constexpr int kTickMilliseconds = 10;
constexpr long kAwakeNanoseconds = 1000 * 1000 * 1000;

struct Companion {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  int wake_fd = -1;  // an event: a request began while it slept, or ended while watched
  bool running = false;
  unsigned long request_number = 0;  // which request the pipes are: a poll's answer is for its own
  bool asleep = true;     // waits for the event alone
  bool watching = false;  // polls the pipes, which holds them open
  Connection* connection = nullptr;
  int out_fd = -1, err_fd = -1;  // the read ends of the request's pipes; -1 at their end
  timespec began{};
  timespec quiet_until{};
  timespec deadline{};
};

struct Hooks {
  decltype(&voqserv_request_begin) begin = nullptr;
  decltype(&voqserv_request_end) end = nullptr;
};

// The standard signals: the interpreter and the package handle some of them,
// and nothing a REXX program does reaches the real-time ones.
constexpr int kLastStandardSignal = 31;
// The ones the interpreter (at its start, for a halt) and the package (while
// it waits) set: put back after every request. Any other can change only
// through a library a program loads, which the worker sees.
constexpr int kTouchedSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct Dispositions {
  struct sigaction action[kLastStandardSignal + 1];
  bool held[kLastStandardSignal + 1];
};

struct Worker {
  const WorkerSetup* setup;
  ConnectionSettings settings;
  Connection* connection = nullptr;
  Hooks hooks;
  int null_fd = -1;  // /dev/null: descriptors 0 and 1 between requests
  int body_fd = -1;  // the request's body, while it has one
  std::string home;  // the directory between requests
  pid_t master = 0;
  pid_t pool_group = 0;  // the master's process group; the worker's own holds its commands
  Dispositions dispositions;
  sigset_t held_signals;
  unsigned long long libraries = 0;  // objects loaded into the process so far
  uint64_t seed_state = 0;
  std::vector<char> buffer;
  std::unordered_map<std::string, Program> cache;
  Script script;
  std::string why;
  Response response;
  Companion companion;
  unsigned accept_failures = 0;  // in a row: a listener that keeps failing ends the worker
  bool stopping = false;         // told to stop, and serving only what already waits
  timespec stop_seen{};
};

Worker* the_worker = nullptr;  // for the companion thread

// Passes n bytes of the program's standard output on, or holds them.
void Forward(Worker& worker, Connection& connection, const char* data, std::size_t n) {
  Response& response = worker.response;
  if (response.cut) return;
  unsigned long long bound = worker.setup->options->max_response;
  if (response.written + n > bound) {
    n = static_cast<std::size_t>(bound - response.written);
    response.cut = true;
    Tell(connection, Level::kError, worker.script.path.c_str(),
         "wrote more than --max-response (%llu bytes): the rest is dropped", bound);
  }
  response.written += n;
  if (response.passing) {
    connection.Write(kStdout, data, n);
    return;
  }
  response.held.append(data, n);
  if (response.cut && !response.passing) return;  // answered 500 at the end
  if (HeaderBlockEnds(response) || response.held.size() >= kHeldLimit) {
    connection.Write(kStdout, response.held.data(), response.held.size());
    response.passing = true;
    response.held.clear();
  }
}

// Reads what waits in one of the request's pipes, which poll has said is
// ready (a read cannot block), and passes it on; the descriptor becomes -1
// at its end. One read takes all a pipe holds, and never more: a command
// left running that writes without end cannot keep the worker reading.
void Take(Worker& worker, Connection& connection, int& fd, bool output) {
  if (fd < 0) return;
  ssize_t got;
  do got = read(fd, worker.buffer.data(), worker.buffer.size());
  while (got < 0 && errno == EINTR);
  if (got <= 0) {
    close(fd);
    fd = -1;
  } else if (output) {
    Forward(worker, connection, worker.buffer.data(), static_cast<std::size_t>(got));
  } else {
    connection.Write(kStderr, worker.buffer.data(), static_cast<std::size_t>(got));
  }
}

// What the pipes hold once the program has ended (or run out of time): a
// command it left running may hold them open, so only what is there now.
void TakeAll(Worker& worker, Connection& connection) {
  Companion& companion = worker.companion;
  pollfd ready[2] = {{companion.out_fd, POLLIN, 0}, {companion.err_fd, POLLIN, 0}};
  if (poll(ready, 2, 0) <= 0) return;
  if (ready[0].revents) Take(worker, connection, companion.out_fd, true);
  if (ready[1].revents) Take(worker, connection, companion.err_fd, false);
}

// While the program runs: what it wrote goes to the server now, not when
// the connection's gathering fills.
void PassOn(Worker& worker, Connection& connection, int& fd, bool output) {
  Take(worker, connection, fd, output);
  connection.Flush();
}

// A group to step into when the pool's cannot be named: a pool whose group
// began outside its pid namespace sees that group as 0. A child of the
// worker's, which leads a group of its own in the same session and waits to
// be ended; 0 when none could be made. Called on the companion thread, so
// the child does only what is safe after a fork.
pid_t MakeSpareGroup() {
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    for (;;) pause();
  }
  if (child < 0) return 0;
  if (setpgid(child, child) == 0 || getpgid(child) == child) return child;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return 0;
}

// The request's commands are in the worker's own process group: the worker
// steps out of it, back into the pool's group (or a spare one), and ends the
// rest of it, so that a command a program left running cannot outlive the
// request that timed out.
void EndCommands(Worker& worker) {
  if (worker.pool_group > 0 && setpgid(0, worker.pool_group) == 0) {
    kill(-getpid(), SIGKILL);
    return;
  }
  pid_t spare = MakeSpareGroup();
  if (spare > 0 && setpgid(0, spare) == 0) kill(-getpid(), SIGKILL);
  if (spare > 0) {
    kill(spare, SIGKILL);
    waitpid(spare, nullptr, 0);
  }
}

// The program may be anywhere in the interpreter, so this thread touches
// nothing of it: it answers the request, which is its own while running,
// and ends the process. Called with the lock held.
[[noreturn]] void EndTimedOutRequest(Worker& worker) {
  Connection& connection = *worker.companion.connection;
  TakeAll(worker, connection);
  const char* program = worker.script.path.c_str();
  unsigned seconds = worker.setup->options->timeout;
  Tell(connection, Level::kError, program, "ran longer than %u seconds and was ended", seconds);
  if (!worker.response.passing)
    Respond(connection, 504, "Gateway Timeout", "The program took too long to answer.");
  connection.Finish(0);
  Log(Level::kError, program, 0, "ran longer than %u seconds; its commands and this worker end",
      seconds);
  EndCommands(worker);
  _exit(kWorkerTimedOut);
}

// Rounded up, so that a wake at the end of the wait finds the time passed.
int MillisecondsUntil(const timespec& when, const timespec& now) {
  long long ns = (when.tv_sec - now.tv_sec) * 1000000000LL + (when.tv_nsec - now.tv_nsec);
  long long ms = (ns + 999999) / 1000000;
  return ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

timespec After(const timespec& start, long nanoseconds) {
  timespec at = start;
  at.tv_nsec += nanoseconds;
  at.tv_sec += at.tv_nsec / 1000000000L;
  at.tv_nsec %= 1000000000L;
  return at;
}

// Sleeps in poll: between requests on the event alone, by ticks or until
// woken; in a request's first moments until they end; after them on the
// request's pipes too; never past the request's deadline.
void* Accompany(void*) {
  Worker& worker = *the_worker;
  Companion& companion = worker.companion;
  for (;;) {
    pollfd waits[3] = {{companion.wake_fd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    int timeout = -1;
    pthread_mutex_lock(&companion.lock);
    unsigned long polled = companion.request_number;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!companion.running) {
      companion.asleep = MillisecondsUntil(After(companion.began, kAwakeNanoseconds), now) == 0;
      timeout = companion.asleep ? -1 : kTickMilliseconds;
    } else {
      timeout = MillisecondsUntil(companion.deadline, now);
      int quiet = MillisecondsUntil(companion.quiet_until, now);
      companion.watching = quiet == 0;
      if (companion.watching) {
        waits[1].fd = companion.out_fd;
        waits[2].fd = companion.err_fd;
      } else if (quiet < timeout) {
        timeout = quiet;
      }
    }
    pthread_mutex_unlock(&companion.lock);
    poll(waits, 3, timeout);
    if (waits[0].revents & POLLIN) {
      uint64_t events;
      ssize_t ignored = read(companion.wake_fd, &events, sizeof events);
      (void)ignored;
    }
    pthread_mutex_lock(&companion.lock);
    if (companion.running) {
      // The pipes read are those polled: another request's may have come
      // since, on the same descriptor numbers, and a read of them could block.
      Connection& connection = *companion.connection;
      bool same = companion.request_number == polled;
      if (same && waits[1].revents) PassOn(worker, connection, companion.out_fd, true);
      if (same && waits[2].revents) PassOn(worker, connection, companion.err_fd, false);
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (MillisecondsUntil(companion.deadline, now) == 0) EndTimedOutRequest(worker);
    }
    companion.watching = false;
    pthread_mutex_unlock(&companion.lock);
  }
}

void Wake(Companion& companion) {
  uint64_t one = 1;
  ssize_t ignored = write(companion.wake_fd, &one, sizeof one);
  (void)ignored;
}

bool StartCompanion(Worker& worker) {
  the_worker = &worker;
  worker.companion.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (worker.companion.wake_fd < 0) return false;
  // Every signal stays with the main thread.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pthread_t thread;
  int made = pthread_create(&thread, nullptr, Accompany, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (made != 0) return false;
  pthread_detach(thread);
  return true;
}

// --- The package's per-request entries.

// Loaded by the same path the interpreter will load it by, which gives the
// same object, so that the entries act on the package the programs call;
// held open, it stays loaded while the interpreter starts afresh.
Hooks FindHooks(const std::string& package) {
  Hooks hooks;
  void* library = dlopen(package.c_str(), RTLD_LAZY);
  if (!library) {
    Log(Level::kWarning, nullptr, 0,
        "the package %s could not be loaded (%s): requests run without its per-request entries",
        package.c_str(), dlerror());
    return hooks;
  }
  hooks.begin = reinterpret_cast<decltype(hooks.begin)>(dlsym(library, "voqserv_request_begin"));
  hooks.end = reinterpret_cast<decltype(hooks.end)>(dlsym(library, "voqserv_request_end"));
  if (!hooks.begin || !hooks.end) {
    Log(Level::kWarning, nullptr, 0,
        "the package %s has no per-request entries: settings and counters are kept as one "
        "CGI process keeps them, across this worker's requests",
        package.c_str());
    hooks = Hooks{};
  }
  return hooks;
}

// --- Signal dispositions: each request starts with the worker's own.

void Record(Dispositions& dispositions) {
  for (int number = 1; number <= kLastStandardSignal; ++number)
    dispositions.held[number] = number != SIGKILL && number != SIGSTOP &&
                                sigaction(number, nullptr, &dispositions.action[number]) == 0;
}

void Restore(const Dispositions& dispositions, int number) {
  if (dispositions.held[number]) sigaction(number, &dispositions.action[number], nullptr);
}

void Install(int number, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a worker waiting in accept sees the signal
  sigaction(number, &action, nullptr);
}

// How many objects the process has loaded since it began (never fewer): a
// library loaded during a request may have set any disposition.
unsigned long long LibrariesLoaded() {
  unsigned long long adds = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<unsigned long long*>(data) = info->dlpi_adds;
        return 1;
      },
      &adds);
  return adds;
}

// --- The worker.

double SecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

// A seed for each request's RANDOM, from one the kernel gave the worker:
// a request's sequence tells nothing of another's (splitmix64).
unsigned NextSeed(Worker& worker) {
  uint64_t z = (worker.seed_state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<unsigned>(z ^ (z >> 31));
}

void SetUpSignals(Worker& worker) {
  Install(SIGTERM, OnStop);
  Install(SIGINT, OnStop);
  Install(SIGHUP, OnRecycle);
  signal(SIGPIPE, SIG_IGN);  // a client gone must not end the worker
  signal(SIGCHLD, SIG_DFL);
  sigemptyset(&worker.held_signals);
  sigaddset(&worker.held_signals, SIGTERM);
  sigaddset(&worker.held_signals, SIGINT);
  sigaddset(&worker.held_signals, SIGHUP);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void Fail(const char* what, int error) {
  Log(Level::kError, nullptr, error, "%s; this worker ends", what);
  _exit(1);
}

void SetUp(Worker& worker, const WorkerSetup& setup) {
  worker.setup = &setup;
  worker.buffer.resize(65536);
  worker.null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (worker.null_fd < 0) Fail("cannot open /dev/null", errno);
  dup2(worker.null_fd, 0);
  dup2(worker.null_fd, 1);
  dup2(LogDescriptor(), 2);
  char here[PATH_MAX];
  worker.home = getcwd(here, sizeof here) ? here : "/";
  if (getrandom(&worker.seed_state, sizeof worker.seed_state, 0) != sizeof worker.seed_state)
    worker.seed_state = static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(time(nullptr));

  // Descriptor 1 is a pipe the response is read from as it fills, so stdio
  // may buffer it fully whatever it was before.
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

  SetUpSignals(worker);
  ConnectionSettings& settings = worker.settings;
  settings.body_timeout = setup.options->body_timeout;
  settings.write_timeout = setup.options->timeout;
  settings.max_body = setup.options->max_body;
  settings.max_connections = setup.options->workers;
  if (!settings.allow.Read(setup.options->allow, worker.why)) Fail(worker.why.c_str(), 0);
  static Connection connection(settings);  // made here, in the child
  worker.connection = &connection;
  Record(worker.dispositions);
  if (!StartCompanion(worker)) Fail("cannot start the request's companion thread", errno);
  worker.hooks = FindHooks(setup.package);
  worker.libraries = LibrariesLoaded();
  clearenv();
  environ = setup.environment->Build(nullptr);
}

// --- One request, in the steps a CGI server takes around a program's process.

// False when the worker is to end: recycled, stopped with nothing left that
// its clients already sent, or its master gone (a worker without one would
// go on serving a socket a new pool cannot take).
bool TakeRequest(Worker& worker) {
  const WorkerSetup& setup = *worker.setup;
  Connection& connection = *worker.connection;
  for (;;) {
    if (recycle_requested || getppid() != worker.master) return false;
    if (stop_requested) {
      // Requests already waiting on the socket were started by their
      // clients and are served too, for at most the timeout; the socket
      // file is gone, so only a TCP listener can bring more meanwhile.
      if (!worker.stopping) {
        worker.stopping = true;
        clock_gettime(CLOCK_MONOTONIC, &worker.stop_seen);
      }
      // A kept connection's next request waits as the listener's do.
      pollfd waiting[2] = {{setup.listen_fd, POLLIN, 0}, {connection.fd(), POLLIN, 0}};
      if (SecondsSince(worker.stop_seen) > setup.options->timeout ||
          poll(waiting, connection.fd() >= 0 ? 2 : 1, 0) <= 0)
        return false;
    }
    Waited waited = connection.NextRequest(setup.listen_fd);
    if (waited == Waited::kInterrupted) continue;
    if (waited == Waited::kFailed) {
      if (stop_requested || recycle_requested || errno == EINTR) continue;
      Log(Level::kError, nullptr, errno, "accept failed");
      if (++worker.accept_failures > 100) _exit(1);
      continue;
    }
    worker.accept_failures = 0;
    return true;
  }
}

// The program the request names, read, or null once the request has its
// refusal.
Program* CheckProgram(Worker& worker, Connection& connection) {
  Verdict verdict = CheckScript(connection.Param("DOCUMENT_ROOT"), connection.Param("SCRIPT_FILENAME"),
                                worker.setup->options->extension, worker.script, worker.why);
  Program* program = nullptr;
  Loaded loaded = Loaded::kReady;
  if (verdict == Verdict::kRun) loaded = Load(worker.cache, worker.script, program, worker.why);
  if (verdict == Verdict::kRun && loaded == Loaded::kReady) return program;
  Tell(connection, Level::kError, nullptr, "%s", worker.why.c_str());
  if (verdict == Verdict::kNotFound) Respond(connection, 404, "Not Found", "No such program.");
  else if (loaded == Loaded::kNoMemory)
    Respond(connection, 500, "Internal Server Error", "The program could not be read.");
  else Respond(connection, 403, "Forbidden", "This program may not be run.");
  return nullptr;
}

bool WriteAll(int fd, const char* at, std::size_t n, off_t offset) {
  while (n > 0) {
    ssize_t put = pwrite(fd, at, n, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    offset += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// The program reads its body from descriptor 0, as under CGI: a memory file
// of the request's own, which no later request's command can reach, made
// when the first piece comes.
struct BodyFile {
  Worker* worker;
  off_t stored;
};

bool StorePiece(void* context, const char* data, std::size_t size) {
  BodyFile& body = *static_cast<BodyFile*>(context);
  int& fd = body.worker->body_fd;
  if (fd < 0) fd = memfd_create("voqserv-request-body", MFD_CLOEXEC);
  // pwrite leaves the offset at 0, where the program starts reading.
  if (fd < 0 || !WriteAll(fd, data, size, body.stored)) return false;
  body.stored += static_cast<off_t>(size);
  return true;
}

// At most --max-body bytes: what lies beyond is read and dropped when the
// request ends, so the program sees the body end early, as a CGI program
// whose server cut it would. False when the request is not to run: gone
// (the connection has answered or dropped it), or refused here.
bool StoreBody(Worker& worker, Connection& connection) {
  BodyFile body{&worker, 0};
  BodyRead read = connection.ReadBody(StorePiece, &body);
  if (read == BodyRead::kGone) return false;
  if (read != BodyRead::kNotStored && (worker.body_fd < 0 || dup2(worker.body_fd, 0) == 0)) return true;
  Tell(connection, Level::kError, worker.script.path.c_str(),
       "the request body could not be stored: %s", std::strerror(errno));
  Respond(connection, 500, "Internal Server Error", "The request could not be read.");
  return false;
}

// The response's way out: descriptors 1 and 2 are the write ends of pipes
// made for this request, so a command the program leaves running writes
// into this request's pipes, which end with it, and never into another's.
bool OpenOutput(Worker& worker, Connection& connection) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  dup2(out[1], 1);
  dup2(err[1], 2);
  close(out[1]);
  close(err[1]);
  Companion& companion = worker.companion;
  pthread_mutex_lock(&companion.lock);
  companion.connection = &connection;
  companion.out_fd = out[0];
  companion.err_fd = err[0];
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  companion.began = now;
  ++companion.request_number;
  companion.quiet_until = After(now, kQuietNanoseconds);
  companion.deadline = now;
  companion.deadline.tv_sec += worker.setup->options->timeout;
  companion.running = true;
  bool asleep = companion.asleep;
  companion.asleep = false;
  pthread_mutex_unlock(&companion.lock);
  if (asleep) Wake(companion);
  return true;
}

// The program has ended: the request's streams are the main thread's again,
// with what the pipes still hold, and the pipes end, so that a command left
// running gets EPIPE.
void CloseOutput(Worker& worker, Connection& connection) {
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(worker.null_fd, 1);
  dup2(LogDescriptor(), 2);
  Companion& companion = worker.companion;
  pthread_mutex_lock(&companion.lock);
  companion.running = false;
  TakeAll(worker, connection);
  if (companion.out_fd >= 0) close(companion.out_fd);
  if (companion.err_fd >= 0) close(companion.err_fd);
  companion.out_fd = companion.err_fd = -1;
  bool watching = companion.watching;
  pthread_mutex_unlock(&companion.lock);
  if (watching) Wake(companion);  // out of its poll, which holds the pipes until it returns
}

// What the program sees, as under CGI: the environment, its time zone, its
// own directory, the worker's umask, an interpreter started afresh with an
// unpredictable RANDOM.
void EnterRequest(Worker& worker, Connection& connection) {
  clearenv();
  environ = worker.setup->environment->Build(connection.params());
  tzset();
  umask(worker.setup->umask);
  if (chdir(worker.script.directory.c_str()) != 0) {
    Tell(connection, Level::kError, worker.script.path.c_str(), "cannot enter %s: %s",
         worker.script.directory.c_str(), std::strerror(errno));
    int ignored = chdir(worker.home.c_str());
    (void)ignored;
  }
  RexxQueryFunction("VOQLOAD");  // the interpreter's start, which seeds RANDOM by the clock
  srandom(NextSeed(worker));
}

// Regina's own words for a zero byte in a program, which it refuses before
// running any of it.
void RefuseZeroByte(Worker& worker, const Program& program) {
  std::fprintf(stderr,
               "Error 13 running \"%s\", line %lu: Invalid character in program\n"
               "Error 13.1: Invalid character in program \"('0'X)\"\n",
               worker.script.path.c_str(), program.zero_line);
}

void RunProgram(Worker& worker, Program& program) {
  if (worker.hooks.begin) worker.hooks.begin();
  if (program.zero_line != 0) {
    RefuseZeroByte(worker, program);
  } else {
    short return_code = 0;
    RXSTRING result{0, nullptr};
    // The command environment a program run from the command line starts in.
    RexxStart(0, nullptr, worker.script.path.c_str(), program.instore, "SYSTEM", RXCOMMAND,
              nullptr, &return_code, &result);
    if (result.strptr) RexxFreeMemory(result.strptr);
  }
  // A failed save has been told by the package, in the program's errors.
  if (worker.hooks.end) worker.hooks.end();
}

// The end of the response, once the program's output is all in.
void FinishResponse(Worker& worker, Connection& connection) {
  Response& response = worker.response;
  if (response.passing) return;
  if (response.cut) {
    Respond(connection, 500, "Internal Server Error", "The program's answer was too long.");
  } else if (response.held.empty()) {
    Tell(connection, Level::kError, worker.script.path.c_str(), "wrote no response");
    Respond(connection, 500, "Internal Server Error", "The program gave no answer.");
  } else {
    connection.Write(kStdout, response.held.data(), response.held.size());
  }
}

// Back to the state every request starts from, whatever a request did or
// however far it got: the one place the worker's state is put back. The
// environment, directory, umask, time zone and seed are each request's own
// from EnterRequest; descriptors 1 and 2 from CloseOutput.
void ResetWorker(Worker& worker) {
  if (worker.body_fd >= 0) {
    dup2(worker.null_fd, 0);
    close(worker.body_fd);
    worker.body_fd = -1;
  }
  __fpurge(stdin);  // nothing of this body is read by the next program
  clearerr(stdin);
  clearerr(stdout);
  clearerr(stderr);
  // The interpreter's environments, queues, registrations and streams, as a
  // new process has them: its next call starts it afresh.
  ReginaCleanup();
  clearenv();
  environ = worker.setup->environment->Build(nullptr);
  unsigned long long libraries = LibrariesLoaded();
  if (libraries != worker.libraries) {
    worker.libraries = libraries;
    for (int number = 1; number <= kLastStandardSignal; ++number)
      Restore(worker.dispositions, number);
  } else {
    for (int number : kTouchedSignals) Restore(worker.dispositions, number);
  }
  Response& response = worker.response;
  response.held.clear();
  response.searched = 0;
  response.passing = false;
  response.written = 0;
  response.cut = false;
}

void Serve(Worker& worker, Connection& connection) {
  Program* program = CheckProgram(worker, connection);
  if (program && StoreBody(worker, connection)) {
    EnterRequest(worker, connection);  // may tell the request something: before the companion has it
    if (OpenOutput(worker, connection)) {
      RunProgram(worker, *program);
      CloseOutput(worker, connection);
      FinishResponse(worker, connection);
    } else {
      Tell(connection, Level::kError, worker.script.path.c_str(), "cannot make the request's pipes: %s",
           std::strerror(errno));
      Respond(connection, 500, "Internal Server Error", "The program could not be started.");
    }
  }
  ResetWorker(worker);
}

// The worker ends with its master: the kernel tells it (the change of user
// clears what was asked before it), and each request checks.
void FollowMaster(Worker& worker) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != worker.master) _exit(0);
}

}  // namespace

void RunWorker(const WorkerSetup& setup) {
  SetLogDescriptor(setup.log_fd);
  static Worker worker;  // constructed here, in the child, not at load
  // Not getppid(): a master killed before the new worker first runs would
  // give the process that took it over, which it would then follow for ever.
  worker.master = setup.master;
  worker.pool_group = getpgrp();
  // A group of its own, which the commands of its programs inherit.
  setpgid(0, 0);
  if (setup.switch_user) {
    const Options& options = *setup.options;
    if (initgroups(options.user.c_str(), setup.gid) != 0 || setgid(setup.gid) != 0 ||
        setuid(setup.uid) != 0) {
      Log(Level::kError, nullptr, errno, "cannot become user %s", options.user.c_str());
      _exit(1);
    }
  }
  FollowMaster(worker);
  SetUp(worker, setup);

  unsigned long served = 0;
  while (served < setup.options->max_requests && TakeRequest(worker)) {
    sigprocmask(SIG_BLOCK, &worker.held_signals, nullptr);
    Serve(worker, *worker.connection);
    worker.connection->Finish(0);
    ++served;
    sigprocmask(SIG_UNBLOCK, &worker.held_signals, nullptr);
  }
  for (auto& entry : worker.cache) Release(entry.second);
  // The companion stops at its next look, before the process's ending
  // takes down what it reads.
  pthread_mutex_lock(&worker.companion.lock);
  std::exit(0);  // as a CGI process ends, so that the package's own ending runs
}

}  // namespace voq::fcgi
