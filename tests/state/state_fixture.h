// Shared by the persistent-state tests: a scratch data drive on disk, images
// of the counters file, and a file table that fails one chosen call.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/site_config.h"
#include "platform/file_ops.h"
#include "state/functions.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/file_faults.h"

namespace voq::state::testing {

// A data drive in a fresh directory (with its VOQ folder), removed afterwards.
class ScratchDrive {
 public:
  ScratchDrive();
  ~ScratchDrive();
  const std::string& dir() const { return dir_; }
  std::string Voq() const { return dir_ + "/VOQ"; }
  std::string CountersFile() const { return dir_ + "/VOQ/COUNTERS"; }
  // The counters file path as messages show it.
  std::string PackagePath() const { return dir_ + "\\VOQ\\COUNTERS"; }
  // Names in the VOQ folder, sorted.
  std::vector<std::string> VoqEntries() const;

 private:
  std::string dir_;
};

std::string ReadBytes(const std::string& path);  // "<missing>" when it cannot be read
void WriteBytes(const std::string& path, const std::string& bytes);

// One 72-byte record.
std::string Record(int32_t total, const std::string& name, const std::string& reserved = std::string(3, '\0'));
// A 64-record image: the given (name, total) pairs from slot 0 on, the other
// slots free. An empty name leaves its slot free.
std::string Image(const std::vector<std::pair<std::string, int32_t>>& slots);

// A site whose data drive is `dir`.
struct Site {
  explicit Site(const std::string& dir) : drive(dir) {
    config.data_drive = drive.data();
    config.data_drive_size = drive.size();
  }
  std::string drive;
  SiteConfig config;
};

// One process: its own counter state and host.
struct Process {
  explicit Process(const SiteConfig& s) : site(s), counters(std::make_unique<CounterState>()) {}
  std::string Count(const std::vector<voq::testing::Harness::Arg>& args) {
    return h.Run([this](Call& c) { VoqCount(c, site, *counters); }, args);
  }
  const SiteConfig& site;
  voq::testing::Harness h;
  std::unique_ptr<CounterState> counters;
};

// A process with a scratch data drive of its own: the state of one run of a
// file-operation sweep.
struct DriveAndProcess {
  ScratchDrive drive;
  Site site{drive.dir()};
  Process p{site.config};
  std::string result;  // of the call under test
};

// The file table that fails one chosen call lives with the fakes.
using voq::testing::FileFaults;
using voq::testing::kEveryOp;
using voq::testing::Op;
using voq::testing::OpName;

using platform::file_ops;
using platform::real_file_ops;

inline ScratchDrive::ScratchDrive() {
  char pattern[] = "/tmp/voq-state-XXXXXX";
  dir_ = mkdtemp(pattern);
  mkdir(Voq().c_str(), 0755);
}

inline ScratchDrive::~ScratchDrive() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

inline std::vector<std::string> ScratchDrive::VoqEntries() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(Voq().c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string Record(int32_t total, const std::string& name, const std::string& reserved) {
  std::string r(72, '\0');
  uint32_t bits = static_cast<uint32_t>(total);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<char>(bits >> (8 * i));
  r.replace(4, std::min<size_t>(name.size(), 65), name.substr(0, 65));
  r.replace(69, 3, reserved.substr(0, 3));
  return r;
}

inline std::string Image(const std::vector<std::pair<std::string, int32_t>>& slots) {
  std::string image;
  for (const auto& [name, total] : slots) image += name.empty() ? Record(0, "") : Record(total, name);
  image.resize(4608, '\0');
  return image;
}


}  // namespace voq::state::testing
