// The names in a directory, so that a test can see what a call stored or
// left behind.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace voq::testing {

// Every name in `dir` but "." and "..", and those beginning with a period,
// sorted; none when the directory cannot be read.
inline std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace voq::testing
