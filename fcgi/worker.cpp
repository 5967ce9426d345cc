#include "fcgi/worker.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "fcgi/connection.h"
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

int log_fd = 2;

void Note(const char* format, ...) {
  char line[1024];
  int used = std::snprintf(line, sizeof line, "voqserv-fcgi[%d]: ", static_cast<int>(getpid()));
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line + used, sizeof line - used, format, arguments);
  va_end(arguments);
  std::size_t length = std::strlen(line);
  if (length + 1 < sizeof line) line[length++] = '\n';
  ssize_t ignored = write(log_fd, line, length);
  (void)ignored;
}

// A line of the host's own on the request's error stream, which the web
// server logs beside the program's.
[[gnu::format(printf, 2, 3)]] void ErrorLine(Connection& connection, const char* format, ...) {
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length > 0)
    connection.Write(kStderr, line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

void Respond(Connection& connection, int status, const char* reason, const char* text) {
  char response[512];
  int length = std::snprintf(response, sizeof response,
                             "Status: %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%s\n",
                             status, reason, text);
  if (length > 0)
    connection.Write(kStdout, response, std::min(static_cast<std::size_t>(length), sizeof response - 1));
}

// A program's output and errors wait whole in memory files until it ends,
// so that a program that wrote nothing can still be answered for; this hands
// one on to the request, from its start.
bool Relay(int fd, Connection& connection, uint8_t stream, std::vector<char>& buffer) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  off_t at = 0;
  while (at < status.st_size) {
    ssize_t got = pread(fd, buffer.data(), buffer.size(), at);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    if (!connection.Write(stream, buffer.data(), static_cast<std::size_t>(got))) return false;
    at += got;
  }
  return true;
}

bool EmptyFile(int fd) {
  return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
}

// --- The program cache: each program read and tokenised once per worker.

struct Program {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  RXSTRING instore[2] = {{0, nullptr}, {0, nullptr}};  // the source, the interpreter's image
};

void Release(Program& program) {
  std::free(program.instore[0].strptr);
  if (program.instore[1].strptr) RexxFreeMemory(program.instore[1].strptr);
  program.instore[0] = {0, nullptr};
  program.instore[1] = {0, nullptr};
}

bool SameFile(const Program& program, const struct stat& status) {
  return program.instore[0].strptr && program.device == status.st_dev &&
         program.inode == status.st_ino && program.size == status.st_size &&
         program.modified.tv_sec == status.st_mtim.tv_sec &&
         program.modified.tv_nsec == status.st_mtim.tv_nsec;
}

// A site's programs are few; a pool given many more keeps the most recent.
constexpr std::size_t kCacheLimit = 256;

// The whole file, even when it grew since its size was taken; null when
// there is no memory for it at all.
char* ReadSource(int fd, std::size_t size, std::size_t& length) {
  std::size_t capacity = size + 1;
  char* source = static_cast<char*>(std::malloc(capacity));
  length = 0;
  for (;;) {
    if (length == capacity) {
      char* larger = static_cast<char*>(std::realloc(source, capacity * 2));
      if (!larger) break;
      source = larger;
      capacity *= 2;
    }
    ssize_t got = read(fd, source + length, capacity - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  return source;
}

Program* Load(std::unordered_map<std::string, Program>& cache, const Script& script,
              std::string& why) {
  auto found = cache.find(script.path);
  if (found != cache.end() && SameFile(found->second, script.status)) return &found->second;
  if (found == cache.end()) {
    if (cache.size() >= kCacheLimit) {
      for (auto& entry : cache) Release(entry.second);
      cache.clear();
    }
    found = cache.emplace(script.path, Program{}).first;
  } else {
    Release(found->second);
  }
  Program& program = found->second;
  int fd = open(script.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    why = "the program " + script.path + " cannot be read: " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  std::size_t length = 0;
  char* source = ReadSource(fd, static_cast<std::size_t>(status.st_size), length);
  close(fd);
  if (!source) {
    why = "no memory for the program " + script.path;
    return nullptr;
  }
  program.device = status.st_dev;
  program.inode = status.st_ino;
  program.size = status.st_size;
  program.modified = status.st_mtim;
  program.instore[0] = {length, source};
  return &program;
}

// --- The watchdog: ends a worker whose program runs too long.

enum : int { kIdle = 0, kRunning = 1, kFinished = 2, kTimedOut = 3 };

struct Watchdog {
  pthread_mutex_t lock;
  pthread_cond_t wake;
  bool armed;
  timespec deadline;
  std::atomic<int> state;
  Connection* connection;
  const char* program;
  unsigned seconds;
  int err_fd;
  std::vector<char>* buffer;
};

Watchdog watchdog;

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The program may be anywhere in the interpreter, so this thread touches
// nothing of it: it answers the request, which the main thread leaves alone
// from the moment the state says timed out, and ends the process.
[[noreturn]] void EndTimedOutRequest() {
  Connection& connection = *watchdog.connection;
  Relay(watchdog.err_fd, connection, kStderr, *watchdog.buffer);
  ErrorLine(connection, "voqserv-fcgi: %s ran longer than %u seconds and was ended\n", watchdog.program,
            watchdog.seconds);
  Respond(connection, 504, "Gateway Timeout", "The program took too long to answer.");
  connection.Finish(0);
  Note("%s ran longer than %u seconds; this worker ends", watchdog.program, watchdog.seconds);
  _exit(kWorkerTimedOut);
}

// The thread wakes on its own clock, never at a request's start or end: a
// wake-up handed from thread to thread at both would cost each request two
// context switches. Idle, it sleeps one timeout at a time; a request armed
// meanwhile has its deadline after that wake, where the thread sees it and
// sleeps to the deadline itself, so no request runs past its time.
void* Watch(void*) {
  pthread_mutex_lock(&watchdog.lock);
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec until = now;
    until.tv_sec += watchdog.seconds > 0 ? watchdog.seconds : 1;
    if (watchdog.armed) {
      if (!Before(now, watchdog.deadline)) {
        int expected = kRunning;
        if (watchdog.state.compare_exchange_strong(expected, kTimedOut)) {
          pthread_mutex_unlock(&watchdog.lock);
          EndTimedOutRequest();
        }
      } else {
        until = watchdog.deadline;
      }
    }
    pthread_cond_timedwait(&watchdog.wake, &watchdog.lock, &until);
  }
}

void Arm(Connection* connection, const char* program, unsigned seconds) {
  pthread_mutex_lock(&watchdog.lock);
  watchdog.connection = connection;
  watchdog.program = program;
  watchdog.seconds = seconds;
  clock_gettime(CLOCK_MONOTONIC, &watchdog.deadline);
  watchdog.deadline.tv_sec += seconds;
  watchdog.state.store(kRunning);
  watchdog.armed = true;
  pthread_mutex_unlock(&watchdog.lock);
}

// False when the watchdog took the request: it is answering and ending the
// process, and this thread must not touch the request again.
bool Disarm() {
  int expected = kRunning;
  bool ours = watchdog.state.compare_exchange_strong(expected, kFinished);
  pthread_mutex_lock(&watchdog.lock);
  watchdog.armed = false;
  pthread_mutex_unlock(&watchdog.lock);
  return ours;
}

bool StartWatchdog(unsigned seconds, int err_fd, std::vector<char>* buffer) {
  pthread_mutex_init(&watchdog.lock, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&watchdog.wake, &attributes);
  pthread_condattr_destroy(&attributes);
  watchdog.armed = false;
  watchdog.state.store(kIdle);
  watchdog.seconds = seconds;
  watchdog.err_fd = err_fd;
  watchdog.buffer = buffer;
  // Every signal stays with the main thread.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pthread_t thread;
  int made = pthread_create(&thread, nullptr, Watch, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (made != 0) return false;
  pthread_detach(thread);
  return true;
}

// --- The package's per-request entries.

struct Hooks {
  decltype(&voqserv_request_begin) begin = nullptr;
  decltype(&voqserv_request_end) end = nullptr;
};

// Loaded by the same path the interpreter will load it by, which gives the
// same object, so that the entries act on the package the programs call.
Hooks FindHooks(const std::string& package) {
  Hooks hooks;
  void* library = dlopen(package.c_str(), RTLD_LAZY);
  if (!library) {
    Note("the package %s could not be loaded (%s): requests run without its per-request entries",
         package.c_str(), dlerror());
    return hooks;
  }
  hooks.begin = reinterpret_cast<decltype(hooks.begin)>(dlsym(library, "voqserv_request_begin"));
  hooks.end = reinterpret_cast<decltype(hooks.end)>(dlsym(library, "voqserv_request_end"));
  if (!hooks.begin || !hooks.end) {
    Note("the package %s has no per-request entries: settings and counters are kept as one "
         "CGI process keeps them, across this worker's requests",
         package.c_str());
    hooks = Hooks{};
  }
  return hooks;
}

// --- Signal dispositions: each request starts with the worker's own.

// The standard signals: the interpreter and the package handle some of them,
// and nothing a REXX program does reaches the real-time ones, so a request's
// reset costs half the calls that every signal would.
constexpr int kLastStandardSignal = 31;

struct Dispositions {
  struct sigaction action[kLastStandardSignal + 1];
  bool held[kLastStandardSignal + 1];
};

void Record(Dispositions& dispositions) {
  for (int number = 1; number <= kLastStandardSignal; ++number)
    dispositions.held[number] = number != SIGKILL && number != SIGSTOP &&
                                sigaction(number, nullptr, &dispositions.action[number]) == 0;
}

void Restore(const Dispositions& dispositions) {
  for (int number = 1; number <= kLastStandardSignal; ++number)
    if (dispositions.held[number]) sigaction(number, &dispositions.action[number], nullptr);
}

void Install(int number, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a worker waiting in accept sees the signal
  sigaction(number, &action, nullptr);
}

// --- The worker.

struct Worker {
  const WorkerSetup* setup;
  ConnectionSettings settings;
  Connection* connection;
  Hooks hooks;
  int in_fd, out_fd, err_fd;
  std::string home;  // the directory between requests
  Dispositions dispositions;
  sigset_t held_signals;
  std::vector<char> buffer;
  std::unordered_map<std::string, Program> cache;
  Script script;
  std::string why;
  unsigned accept_failures = 0;  // in a row: a listener that keeps failing ends the worker
  bool stopping = false;         // told to stop, and serving only what already waits
  timespec stop_seen{};
};

int MemoryFile(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    Note("cannot make a memory file: %s", std::strerror(errno));
    _exit(1);
  }
  return fd;
}

double SecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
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

void SetUp(Worker& worker, const WorkerSetup& setup) {
  worker.setup = &setup;
  worker.buffer.resize(65536);
  worker.in_fd = MemoryFile("voqserv-request-body");
  worker.out_fd = MemoryFile("voqserv-response");
  worker.err_fd = MemoryFile("voqserv-errors");
  char here[PATH_MAX];
  worker.home = getcwd(here, sizeof here) ? here : "/";

  // The response is written whole at the end, so stdio may buffer it fully
  // whatever descriptor 1 was before.
  dup2(worker.out_fd, 1);
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

  SetUpSignals(worker);
  ConnectionSettings& settings = worker.settings;
  settings.body_timeout = setup.options->body_timeout;
  settings.write_timeout = setup.options->timeout;
  settings.max_body = setup.options->max_body;
  settings.max_connections = setup.options->workers;
  std::string why;
  if (!settings.allow.Read(setup.options->allow, why)) {
    Note("%s", why.c_str());
    _exit(1);
  }
  static Connection connection(settings);  // made here, in the child
  worker.connection = &connection;
  Record(worker.dispositions);
  if (!StartWatchdog(setup.options->timeout, worker.err_fd, &worker.buffer)) {
    Note("cannot start the timeout watch");
    _exit(1);
  }
  worker.hooks = FindHooks(setup.package);
  clearenv();
  environ = setup.environment->Build(nullptr);
}

// --- One request, in the steps a CGI server takes around a program's process.

// False when the worker is to end: recycled, or stopped with nothing left
// that its clients already sent.
bool TakeRequest(Worker& worker) {
  Connection& connection = *worker.connection;
  const WorkerSetup& setup = *worker.setup;
  for (;;) {
    if (recycle_requested) return false;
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
      Note("accept failed: %s", std::strerror(errno));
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
  Program* program =
      verdict == Verdict::kRun ? Load(worker.cache, worker.script, worker.why) : nullptr;
  if (verdict == Verdict::kRun && !program) verdict = Verdict::kForbidden;
  if (verdict != Verdict::kRun) {
    ErrorLine(connection, "voqserv-fcgi: %s\n", worker.why.c_str());
    if (verdict == Verdict::kNotFound) Respond(connection, 404, "Not Found", "No such program.");
    else Respond(connection, 403, "Forbidden", "This program may not be run.");
  }
  return program;
}

// The program reads its body from descriptor 0, as under CGI: the body goes
// to the memory file that becomes it.
bool WriteBody(void* context, const char* data, std::size_t size) {
  int fd = *static_cast<int*>(context);
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// At most --max-body bytes: what lies beyond is read and dropped when the
// request ends, so the program sees the body end early, as a CGI program
// whose server cut it would. False when the request is not to run: gone
// (the connection answered or dropped it) or refused here.
bool StoreBody(Worker& worker, Connection& connection) {
  BodyRead read = connection.ReadBody(WriteBody, &worker.in_fd);
  if (read == BodyRead::kGone) {
    EmptyFile(worker.in_fd);
    return false;
  }
  if (read != BodyRead::kNotStored && lseek(worker.in_fd, 0, SEEK_SET) == 0) return true;
  ErrorLine(connection, "voqserv-fcgi: the request body could not be stored: %s\n", std::strerror(errno));
  Respond(connection, 500, "Internal Server Error", "The request could not be read.");
  EmptyFile(worker.in_fd);
  return false;
}

// What the program sees, as under CGI: the environment, descriptors 0 to 2
// (with nothing the previous request left in stdio's buffers), its own
// directory, the worker's umask.
void EnterRequest(Worker& worker, Connection& connection) {
  clearenv();
  environ = worker.setup->environment->Build(connection.params());
  dup2(worker.in_fd, 0);
  dup2(worker.out_fd, 1);
  dup2(worker.err_fd, 2);
  __fpurge(stdin);
  clearerr(stdin);
  clearerr(stdout);
  umask(worker.setup->umask);
  if (chdir(worker.script.directory.c_str()) != 0)
    ErrorLine(connection, "voqserv-fcgi: cannot enter %s: %s\n", worker.script.directory.c_str(),
              std::strerror(errno));
}

void DrainQueue() {
  for (long lines = 0; lines < 100000000L; ++lines) {
    RXSTRING line{0, nullptr};
    REXXDATETIME added;
    if (RexxPullQueue("SESSION", &line, &added, RXQUEUE_NOWAIT) != RXQUEUE_OK) break;
    if (line.strptr) RexxFreeMemory(line.strptr);
  }
}

void RunProgram(Worker& worker, Connection& connection, Program& program) {
  if (worker.hooks.begin) worker.hooks.begin();
  Arm(&connection, worker.script.path.c_str(), worker.setup->options->timeout);
  short return_code = 0;
  RXSTRING result{0, nullptr};
  // The command environment a program run from the command line starts in.
  RexxStart(0, nullptr, worker.script.path.c_str(), program.instore, "SYSTEM", RXCOMMAND,
            nullptr, &return_code, &result);
  std::fflush(stdout);
  std::fflush(stderr);
  if (!Disarm())
    for (;;) pause();  // the watchdog answers and ends the process
  if (result.strptr) RexxFreeMemory(result.strptr);
  if (worker.hooks.end && worker.hooks.end() != 0)
    ErrorLine(connection, "voqserv-fcgi: %s: a pending counter change was not saved\n",
              worker.script.path.c_str());
  DrainQueue();
}

// Back to the worker's own state before anything else runs.
void LeaveRequest(Worker& worker) {
  dup2(log_fd, 2);
  clearenv();
  environ = worker.setup->environment->Build(nullptr);
  if (chdir(worker.home.c_str()) != 0) {
    int ignored = chdir("/");
    (void)ignored;
  }
  Restore(worker.dispositions);
}

void RelayResponse(Worker& worker, Connection& connection) {
  struct stat output;
  if (fstat(worker.out_fd, &output) == 0 && output.st_size == 0) {
    ErrorLine(connection, "voqserv-fcgi: %s wrote no response\n", worker.script.path.c_str());
    Respond(connection, 500, "Internal Server Error", "The program gave no answer.");
  } else {
    Relay(worker.out_fd, connection, kStdout, worker.buffer);
  }
  Relay(worker.err_fd, connection, kStderr, worker.buffer);
}

// The memory files are the worker's for its whole life, and start each
// request empty.
void Reset(Worker& worker) {
  EmptyFile(worker.in_fd);
  EmptyFile(worker.out_fd);
  EmptyFile(worker.err_fd);
}

void Serve(Worker& worker, Connection& connection) {
  Program* program = CheckProgram(worker, connection);
  if (!program || !StoreBody(worker, connection)) return;
  EnterRequest(worker, connection);
  RunProgram(worker, connection, *program);
  LeaveRequest(worker);
  RelayResponse(worker, connection);
  Reset(worker);
}

}  // namespace

void RunWorker(const WorkerSetup& setup) {
  log_fd = setup.log_fd;
  if (setup.switch_user) {
    const Options& options = *setup.options;
    if (initgroups(options.user.c_str(), setup.gid) != 0 || setgid(setup.gid) != 0 ||
        setuid(setup.uid) != 0) {
      Note("cannot become user %s: %s", options.user.c_str(), std::strerror(errno));
      _exit(1);
    }
  }

  static Worker worker;  // constructed here, in the child, not at load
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
  std::exit(0);  // as a CGI process ends, so that the package's own ending runs
}

}  // namespace voq::fcgi
