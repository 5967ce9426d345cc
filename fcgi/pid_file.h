// The pool's pid file (--pid-file): what scripts without systemd stop and
// restart the pool by.
#pragma once

#include <string>

namespace voq::fcgi {

// False, with message set, when the file names a pool that runs: a second
// pool is not started on it. A file naming no running pool is stale.
bool CheckPidFile(const std::string& path, std::string& message);

// Writes this process's id to path whole, through a file beside it renamed
// over it, so that a reader never sees it half written. False with message
// set when it cannot.
bool WritePidFile(const std::string& path, std::string& message);

// Removes the file when it still names this process.
void RemovePidFile(const std::string& path);

}  // namespace voq::fcgi
