/*
 * Guards a pid file against a second pool, writes it and removes it. CheckPidFile is meant to come
 * before WritePidFile, which replaces the file without looking at its content. An unreadable or
 * malformed file counts as naming no pool, and removal happens only while the file still holds the
 * caller's own id.
 */
#include "fcgi/pid_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace voq::fcgi {

namespace {

// The process id the file holds, or 0 when it holds none.
pid_t ReadPid(const std::string& path) {
  // With O_NOFOLLOW a symbolic link at this path fails to open and so reads as no id.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  // Accepts "123" or "123\n" and nothing longer.
  bool whole = end != text && (*end == '\0' || (*end == '\n' && end[1] == '\0'));
  return whole && pid > 0 && pid <= 0x3fffffff ? static_cast<pid_t>(pid) : 0;
}

// A pool runs under that id: a process of the program's name, not one that
// took the id of a pool killed outright. Without /proc, any process counts.
bool PoolRuns(pid_t pid) {
  // Signal 0 only tests for existence; EPERM means the process exists under another user. Our own
  // id in the file is left over from an earlier process.
  if (pid == getpid() || (kill(pid, 0) != 0 && errno != EPERM)) return false;
  std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
  FILE* comm = std::fopen(comm_path.c_str(), "re");
  // With /proc present, a missing entry means the process has just ended.
  if (!comm) return access("/proc/self/comm", R_OK) != 0;
  char name[64] = "";
  bool read = std::fgets(name, sizeof name, comm) != nullptr;
  std::fclose(comm);
  return !read || std::strcmp(name, "voqserv-fcgi\n") == 0;
}

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool CheckPidFile(const std::string& path, std::string& message) {
  pid_t pid = ReadPid(path);
  if (pid == 0 || !PoolRuns(pid)) return true;
  message = "--pid-file: " + path + " names the pool " + std::to_string(pid) +
            ", which runs: stop it first (kill " + std::to_string(pid) + ")";
  return false;
}

bool WritePidFile(const std::string& path, std::string& message) {
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) {
    message = Failure("--pid-file: cannot write beside " + path);
    return false;
  }
  std::string text = std::to_string(getpid()) + "\n";
  // mkostemp creates the file with mode 0600, so others could not read it without this.
  bool good = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fchmod(fd, 0644) == 0;
  // close() stands first so that it runs even after a failed write.
  good = close(fd) == 0 && good;
  if (!good || rename(temporary.c_str(), path.c_str()) != 0) {
    // The message is built before unlink, which could change errno.
    message = Failure("--pid-file: cannot write " + path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// The id test also keeps a forked child from removing its parent's file.
void RemovePidFile(const std::string& path) {
  if (!path.empty() && ReadPid(path) == getpid()) unlink(path.c_str());
}

}  // namespace voq::fcgi
