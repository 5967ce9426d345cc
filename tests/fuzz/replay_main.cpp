// Runs a fuzz target over the files of its corpus directories, for builds
// without libFuzzer: every CI run replays the seeds and past findings.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Hands the bytes of each file named on the command line, or found by walking a named directory,
// to the fuzz target's entry point. Replay calls itself for subdirectories and returns how many
// inputs it ran; a negative count ends the walk and makes main exit with 1. The target's return
// value is dropped, so a finding shows only when the target itself stops the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  uint8_t block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes->insert(bytes->end(), block, block + n);
  std::fclose(f);
  return true;
}

int Replay(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return -1;
  }
  if (!S_ISDIR(info.st_mode)) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes)) return -1;
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
  }
  int count = 0;
  DIR* dir = opendir(path.c_str());
  while (dirent* entry = readdir(dir)) {
    // Leaves out "." and "..", which would make the recursion endless, and with them other dot
    // files.
    if (entry->d_name[0] == '.') continue;
    int n = Replay(path + "/" + entry->d_name);
    if (n < 0) return n;
    count += n;
  }
  closedir(dir);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int total = 0;
  for (int i = 1; i < argc; ++i) {
    int n = Replay(argv[i]);
    if (n < 0) return 1;
    total += n;
  }
  std::printf("replayed %d inputs\n", total);
  return 0;
}
