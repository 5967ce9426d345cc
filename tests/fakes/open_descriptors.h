// The file descriptors this process holds open, so that a test can see that
// a call left none behind.
#pragma once

#include <dirent.h>

namespace voq::testing {

inline int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the directory's own
}

}  // namespace voq::testing
