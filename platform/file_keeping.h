// Extension: the two file operations a program needs beside its pages: a
// line added to a file that other requests add to at the same time, and an
// uploaded file moved to where the program keeps it. Both keep to the
// counters file's rule for links and names that others may make.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/host_path.h"

namespace voq::platform {

// Appends `text` and a line feed to the file at `path` (a host path) in one
// write, under an exclusive lock held at most `wait_ms` milliseconds, so
// that lines of concurrent appenders are never torn or lost. A missing file
// is created with mode 0666 less the umask. A symbolic link is followed only
// if this process's user or root made it, a file with other names used only
// if they own it. Null on success, else why it failed.
const char* AppendLine(const char* path, std::string_view text, long wait_ms);

// Moves the upload stored at `stored` (a path the upload store made for
// this process) into `dir` under `name`, never replacing a file: a taken
// name gets "-1", "-2", ... before its last dot. A rename where `dir` is on
// the same file system, else a copy and a removal. The path it was kept at
// in `kept` (HostPath::kCapacity bytes); null on success, else why it failed.
const char* KeepUpload(const char* stored, std::string_view dir, std::string_view name, char* kept);

}  // namespace voq::platform
