// Another process that holds a record lock on a whole file, as a process
// stopped in the middle of a save would: it can be stopped itself (SIGSTOP,
// as a debugger or a hung network server stops it) and is killed at the end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace voq::testing {

class LockHolder {
 public:
  // `type` is F_RDLCK or F_WRLCK; the lock is held until Release(), or for
  // `hold_ms` milliseconds when that is given.
  LockHolder(const std::string& path, short type, long hold_ms = -1) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(path.c_str(), O_RDWR);
      struct flock region = {};
      region.l_type = type;
      region.l_whence = SEEK_SET;
      char ok = fcntl(fd, F_SETLK, &region) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      if (hold_ms >= 0) {
        usleep(static_cast<useconds_t>(hold_ms * 1000));
        _exit(0);
      }
      for (;;) pause();
    }
    char ok = 'n';
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y') << "the helper took its lock";
    close(ready[0]);
    close(ready[1]);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { Release(); }

  void Stop() { kill(pid_, SIGSTOP); }
  void Release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace voq::testing
