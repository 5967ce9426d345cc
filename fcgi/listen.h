// The pool's listening socket.
#pragma once

#include <sys/types.h>

#include <string>

#include "fcgi/options.h"

namespace voq::fcgi {

struct Listener {
  int fd = -1;
  std::string name;         // what it listens on, as the log tells it
  std::string socket_path;  // the Unix socket file this process made, if any
  dev_t device = 0;         // and its identity, so that only ours is removed
  ino_t inode = 0;
};

// Opens what the options ask for, or takes descriptor 0. Returns false with
// message set when it cannot.
bool OpenListener(const Options& options, Listener& listener, std::string& message);

// Removes the socket file, when it is still the one this process made.
void RemoveSocketFile(Listener& listener);

}  // namespace voq::fcgi
