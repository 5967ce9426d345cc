// voq_lock_holder PATH r|w
// Takes a shared (r) or exclusive (w) record lock on the whole file, says
// "held" on standard output, and keeps it until it is killed: a process stuck
// in the middle of a save, for the tests of the lock timeout.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "r") != 0 && std::strcmp(argv[2], "w") != 0)) {
    std::fprintf(stderr, "usage: voq_lock_holder PATH r|w\n");
    return 2;
  }
  bool exclusive = argv[2][0] == 'w';
  int fd = open(argv[1], exclusive ? O_RDWR : O_RDONLY);
  struct flock region = {};
  region.l_type = exclusive ? F_WRLCK : F_RDLCK;
  region.l_whence = SEEK_SET;
  if (fd < 0 || fcntl(fd, F_SETLKW, &region) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) pause();
}
