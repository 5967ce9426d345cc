#include "platform/halt_signals.h"

#include <signal.h>

#include <cerrno>
#include <iterator>

namespace voq::platform {

namespace {

constexpr int kHaltSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kCount = static_cast<int>(std::size(kHaltSignals));

// Process-wide, as signal handling is: constant-initialised. One watch at a
// time installs the handlers (the package's waits are one per process; a
// second thread's wait shares the first one's watch).
struct sigaction before[kCount];
volatile sig_atomic_t arrived = 0;
volatile sig_atomic_t defaulted = 0;  // a noted signal that would have ended the process
int watches = 0;

void OnHalt(int signal, siginfo_t* info, void* context) {
  int saved = errno;
  for (int i = 0; i < kCount; ++i) {
    if (kHaltSignals[i] != signal) continue;
    const struct sigaction& earlier = before[i];
    if (earlier.sa_flags & SA_SIGINFO) {
      arrived = signal;
      if (earlier.sa_sigaction != nullptr) earlier.sa_sigaction(signal, info, context);
    } else if (earlier.sa_handler == SIG_DFL) {
      arrived = signal;
      defaulted = signal;
    } else if (earlier.sa_handler != SIG_IGN) {
      arrived = signal;
      earlier.sa_handler(signal);
    }
  }
  errno = saved;
}

}  // namespace

void HaltWatch::Start() {
  if (started_) return;
  started_ = true;
  if (watches++ > 0) return;
  arrived = 0;
  defaulted = 0;
  for (int i = 0; i < kCount; ++i) {
    if (sigaction(kHaltSignals[i], nullptr, &before[i]) != 0) continue;
    struct sigaction mine = {};
    mine.sa_sigaction = OnHalt;
    mine.sa_mask = before[i].sa_mask;
    // SA_RESTART as the earlier handling had it, for the program's own
    // calls that a signal interrupts; the wait's pause ends either way.
    mine.sa_flags = SA_SIGINFO | (before[i].sa_flags & SA_RESTART);
    sigaction(kHaltSignals[i], &mine, nullptr);
  }
}

void HaltWatch::Stop() {
  if (!started_) return;
  started_ = false;
  if (--watches > 0) return;
  for (int i = 0; i < kCount; ++i) sigaction(kHaltSignals[i], &before[i], nullptr);
  if (defaulted != 0) raise(defaulted);
}

bool HaltWatch::Arrived() const { return arrived != 0; }

}  // namespace voq::platform
