#include "fcgi/master.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fcgi/log.h"
#include "fcgi/pid_file.h"

namespace voq::fcgi {

namespace {

struct Slot {
  pid_t pid = 0;
  double started = 0;
  double restart_at = 0;  // when an empty slot gets its worker
  bool recycling = false;  // told to end by SIGHUP, and told again until it has
};

double Now() {
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return static_cast<double>(at.tv_sec) + at.tv_nsec / 1e9;
}

void SignalAll(const std::vector<Slot>& slots, int number) {
  for (const Slot& slot : slots)
    if (slot.pid > 0) kill(slot.pid, number);
}

bool Start(Slot& slot, const WorkerSetup& setup) {
  pid_t pid = fork();
  if (pid < 0) {
    Log(Level::kError, nullptr, errno, "cannot start a worker");
    slot.restart_at = Now() + 1;
    return false;
  }
  if (pid == 0) RunWorker(setup);
  slot.pid = pid;
  slot.started = Now();
  return true;
}

}  // namespace

int RunMaster(const WorkerSetup& setup, Listener& listener) {
  // The master waits for its signals rather than handling them, so none can
  // arrive between a check and a wait.
  sigset_t waited, previous;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGINT);
  sigaddset(&waited, SIGHUP);
  sigprocmask(SIG_BLOCK, &waited, &previous);

  const Options& options = *setup.options;
  std::vector<Slot> slots(options.workers);
  for (Slot& slot : slots) Start(slot, setup);
  Log(Level::kNotice, nullptr, 0, "listening on %s, %u worker%s", listener.name.c_str(),
      options.workers, options.workers == 1 ? "" : "s");

  bool stopping = false, killed = false;
  double stop_at = 0, last_nudge = 0, last_recycle = 0;
  for (;;) {
    timespec pause{0, 200 * 1000 * 1000};
    siginfo_t info;
    int got = sigtimedwait(&waited, &info, &pause);
    if ((got == SIGTERM || got == SIGINT) && !stopping) {
      // No new connection reaches the socket file; the workers serve what
      // already waits, finish their requests and end.
      Log(Level::kNotice, nullptr, 0, "stopping on %s: the workers finish what they serve",
          got == SIGTERM ? "SIGTERM" : "SIGINT");
      stopping = true;
      stop_at = last_nudge = Now();
      RemoveSocketFile(listener);
      SignalAll(slots, SIGTERM);
    } else if (got == SIGHUP && !stopping) {
      Log(Level::kNotice, nullptr, 0, "recycling the workers on SIGHUP");
      for (Slot& slot : slots) slot.recycling = slot.pid > 0;
      SignalAll(slots, SIGHUP);
      last_recycle = Now();
    }
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
      for (Slot& slot : slots) {
        if (slot.pid != ended) continue;
        slot.pid = 0;
        slot.recycling = false;
        bool expected = WIFEXITED(status) &&
                        (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kWorkerTimedOut);
        if (!expected && !stopping) {
          if (WIFSIGNALED(status))
            Log(Level::kWarning, nullptr, 0, "worker %d ended by signal %d (%s); replaced",
                static_cast<int>(ended), WTERMSIG(status), strsignal(WTERMSIG(status)));
          else
            Log(Level::kWarning, nullptr, 0, "worker %d ended with status %d; replaced",
                static_cast<int>(ended), WEXITSTATUS(status));
        }
        // A worker that fails as soon as it starts is not restarted at once
        // and for ever.
        slot.restart_at = !expected && Now() - slot.started < 1 ? Now() + 1 : 0;
      }
    }
    if (stopping) {
      bool any = false;
      for (const Slot& slot : slots) any = any || slot.pid > 0;
      if (!any) break;
      double at = Now();
      // A worker may have been between its check and accept when the signal
      // came; it is told again until it ends. One still running after it
      // had the timeout to serve what waited and the timeout again for its
      // last program is ended outright.
      if (at - stop_at > 2.0 * options.timeout + 5) {
        if (!killed)
          Log(Level::kWarning, nullptr, 0, "killing the workers still running after %u seconds",
              2 * options.timeout + 5);
        killed = true;
        SignalAll(slots, SIGKILL);
      } else if (at - last_nudge >= 0.2) {
        last_nudge = at;
        SignalAll(slots, SIGTERM);
      }
      continue;
    }
    double at = Now();
    // As at a stop, a worker between its check and accept when SIGHUP came
    // would wait in accept as it was; it is told again until it ends.
    if (at - last_recycle >= 0.2) {
      last_recycle = at;
      for (const Slot& slot : slots)
        if (slot.recycling && slot.pid > 0) kill(slot.pid, SIGHUP);
    }
    for (Slot& slot : slots)
      if (slot.pid == 0 && slot.restart_at <= at) Start(slot, setup);
  }
  RemoveSocketFile(listener);
  RemovePidFile(options.pid_file);
  Log(Level::kNotice, nullptr, 0, "stopped");
  return 0;
}

}  // namespace voq::fcgi
