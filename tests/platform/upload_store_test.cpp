#include "platform/upload_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fakes/dir_names.h"

namespace voq::platform {
namespace {


void Touch(const std::string& path) { close(open(path.c_str(), O_WRONLY | O_CREAT, 0600)); }

// A process id that no process has: a child's, once it is reaped.
pid_t GonePid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(UploadStore, TheSweepRemovesTheFilesOfProcessesGoneAndNothingElse) {
  char pattern[] = "/tmp/voq-sweep.XXXXXX";
  std::string dir = mkdtemp(pattern);
  const std::string hex(32, 'a');
  const std::string host = UploadHost();
  ASSERT_EQ(host.size(), 16u);
  ASSERT_NE(host, std::string(16, '0')) << "this host's mark is read";
  EXPECT_EQ(host.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string other = host == std::string(16, 'b') ? std::string(16, 'c') : std::string(16, 'b');
  const std::string gone_pid = std::to_string(GonePid());
  std::string gone = "voq-upload-" + host + "-" + gone_pid + "-" + hex;
  std::vector<std::string> kept = {
      "voq-upload-" + host + "-1-" + hex,                                  // a process that runs (EPERM or not)
      "voq-upload-" + host + "-" + std::to_string(getpid()) + "-" + hex,  // this one's
      "voq-upload-" + other + "-" + gone_pid + "-" + hex,                 // another host's: its pids are its own
      "voq-upload-" + std::string(16, '0') + "-" + gone_pid + "-" + hex,  // a host that could not tell its mark
      "voq-upload-" + gone_pid + "-" + hex,                               // the older names: the administrator's
      "voq-upload-" + hex,
      "voq-upload-" + host + "-" + gone_pid + "-" + hex + "x",
      "voq-upload-" + host + "-0" + gone_pid + "-" + hex,
      "voq-upload-" + host + gone_pid + "-" + hex,
      "COUNTERS",
  };
  Touch(dir + "/" + gone);
  for (const std::string& n : kept) Touch(dir + "/" + n);
  EXPECT_EQ(SweepUploads(dir), 1);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(testing::DirNames(dir), kept);
  EXPECT_EQ(SweepUploads(dir + "/"), 0);

  // A file created for an upload carries this host's mark and this process's id, sweeps first when asked, and goes at removal.
  Touch(dir + "/" + gone);
  int fd = -1;
  const char* path = nullptr;
  ASSERT_EQ(CreateUpload(dir, true, &fd, &path), UploadOpen::kOpened);
  EXPECT_TRUE(WriteUpload(fd, "abc", 3));
  EXPECT_TRUE(CloseUpload(fd));
  EXPECT_EQ(std::string(path).rfind(dir + "/voq-upload-" + host + "-" + std::to_string(getpid()) + "-", 0), 0u);
  EXPECT_EQ(testing::DirNames(dir).size(), kept.size() + 1) << "the gone one swept, the new one made";
  EXPECT_EQ(UploadCount(), 1);
  RemoveUploads();
  EXPECT_EQ(testing::DirNames(dir), kept);
  for (const std::string& n : kept) unlink((dir + "/" + n).c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace voq::platform
