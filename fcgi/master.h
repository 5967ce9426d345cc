// The pool's first process: keeps the workers running and ends them.
#pragma once

#include "fcgi/listen.h"
#include "fcgi/worker.h"

namespace voq::fcgi {

// Forks the workers and replaces each one that ends, until SIGTERM or
// SIGINT; SIGHUP recycles them. Returns the process's exit status, after
// every worker has ended and the socket file is gone.
int RunMaster(const WorkerSetup& setup, Listener& listener);

}  // namespace voq::fcgi
