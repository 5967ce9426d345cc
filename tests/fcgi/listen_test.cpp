#include "fcgi/listen.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace voq::fcgi {
namespace {

std::string MakeDirectory(const char* name) {
  std::string path = std::string("/tmp/") + name + "XXXXXX";
  return mkdtemp(&path[0]) ? path : std::string();
}

TEST(FcgiListen, MakesTheSocketWithItsModeAndReplacesAStaleOne) {
  std::string dir = MakeDirectory("voq-listen-");
  ASSERT_FALSE(dir.empty());
  Options options;
  options.socket_path = dir + "/pool.sock";
  options.socket_mode = 0640;
  std::string message;
  for (int start = 0; start < 2; ++start) {
    Listener listener;
    ASSERT_TRUE(OpenListener(options, listener, message)) << message;
    struct stat made;
    ASSERT_EQ(lstat(options.socket_path.c_str(), &made), 0);
    EXPECT_TRUE(S_ISSOCK(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0640u);
    Listener second;
    EXPECT_FALSE(OpenListener(options, second, message));
    EXPECT_NE(message.find("a server already answers"), std::string::npos) << message;
    close(listener.fd);
    if (start == 1) RemoveSocketFile(listener);  // the first is left, stale
  }
  EXPECT_NE(access(options.socket_path.c_str(), F_OK), 0);
  symlink("/etc/passwd", options.socket_path.c_str());
  Listener linked;
  EXPECT_FALSE(OpenListener(options, linked, message));
  EXPECT_NE(message.find("exists and is not a socket"), std::string::npos) << message;
  unlink(options.socket_path.c_str());
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "only the socket's name is left behind";
}

// Set up as root in a directory a local user can write: he renames a link
// to a root-owned private file over the socket's path, again and again, as
// the pool starts. The file keeps its owner, group and mode, whatever the
// race, and each start either listens on its own socket or says why not.
TEST(FcgiListen, ARenamedLinkNeverGivesRootsFileTheSocketsMode) {
  struct passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  std::string dir = MakeDirectory("voq-listen-race-"), secret_dir = MakeDirectory("voq-secret-");
  ASSERT_FALSE(dir.empty() || secret_dir.empty());
  ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  std::string secret = secret_dir + "/secret";
  FILE* file = std::fopen(secret.c_str(), "w");
  ASSERT_TRUE(file);
  std::fclose(file);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  chmod(secret_dir.c_str(), 0755);
  Options options;
  options.socket_path = dir + "/pool.sock";
  options.socket_mode = 0666;
  options.socket_group = "nogroup";

  pid_t attacker = fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(1);
    std::string link = dir + "/link";
    for (;;) {
      symlink(secret.c_str(), link.c_str());
      rename(link.c_str(), options.socket_path.c_str());
      unlink(options.socket_path.c_str());
    }
  }
  int listened = 0, refused = 0;
  for (int start = 0; start < 300; ++start) {
    Listener listener;
    std::string message;
    if (OpenListener(options, listener, message)) {
      ++listened;
      close(listener.fd);
      RemoveSocketFile(listener);
    } else {
      ++refused;
      EXPECT_TRUE(message.find("exists and is not a socket") != std::string::npos ||
                  message.find("was replaced as it was") != std::string::npos ||
                  message.find("cannot set up") != std::string::npos)
          << message;
    }
  }
  kill(attacker, SIGKILL);
  waitpid(attacker, nullptr, 0);
  struct stat after;
  ASSERT_EQ(stat(secret.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, 0u);
  std::printf("300 starts under the race: %d listened, %d refused\n", listened, refused);
  std::string clean = "rm -rf '" + dir + "' '" + secret_dir + "'";
  EXPECT_EQ(std::system(clean.c_str()), 0);
}

}  // namespace
}  // namespace voq::fcgi
