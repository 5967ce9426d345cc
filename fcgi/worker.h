// A worker process of the pool: accepts requests on the listening socket and
// runs each one's program in the embedded interpreter.
#pragma once

#include <sys/types.h>

#include <string>

#include "fcgi/environment.h"
#include "fcgi/options.h"

namespace voq::fcgi {

struct WorkerSetup {
  const Options* options = nullptr;
  Environment* environment = nullptr;  // the pool's own variables, captured
  int listen_fd = -1;
  int log_fd = -1;                     // the pool's own standard error
  std::string package;                 // the package library the interpreter will load
  bool switch_user = false;            // started as root: become uid/gid first
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t umask = 022;                  // what each request starts with
  pid_t master = 0;                    // the pool's first process, as it forks the workers
};

// Exit status of a worker ended because its program ran too long.
constexpr int kWorkerTimedOut = 3;

// Runs in the forked child; never returns.
[[noreturn]] void RunWorker(const WorkerSetup& setup);

}  // namespace voq::fcgi
