// A directory of its own for a fuzz target's files: made at the first use,
// on a memory file system where there is one, and removed with everything in
// it when the process ends.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace voq::fuzz {

inline char scratch_dir[64];

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

inline const char* ScratchDir(const char* name) {
  if (scratch_dir[0] == '\0') {
    std::snprintf(scratch_dir, sizeof scratch_dir, "%s/voq-fuzz-%s-XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp", name);
    if (mkdtemp(scratch_dir) == nullptr) std::abort();
    std::atexit([] { nftw(scratch_dir, RemoveEntry, 8, FTW_DEPTH | FTW_PHYS); });
  }
  return scratch_dir;
}

}  // namespace voq::fuzz
