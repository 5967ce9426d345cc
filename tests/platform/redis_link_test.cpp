// The link to a real redis-server of the test's own (skipped without one):
// a child of a fork never uses its parent's connection, a connection the
// store closed is opened anew before a command goes out, and a failure
// rests the link for the retry time.
#include "platform/redis_link.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace voq::platform {
namespace {

class RedisServer {
 public:
  RedisServer() {
    char pattern[] = "/tmp/voq-link-XXXXXX";
    dir_ = mkdtemp(pattern);
    socket_ = dir_ + "/redis.sock";
    std::string args[] = {"redis-server", "--port", "0", "--unixsocket", socket_, "--save", "", "--dir", dir_,
                          "--logfile", dir_ + "/log"};
    char* argv[12];
    for (int i = 0; i < 11; ++i) argv[i] = args[i].data();
    argv[11] = nullptr;
    if (posix_spawnp(&pid_, "redis-server", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    for (int i = 0; pid_ != 0 && i < 200 && access(socket_.c_str(), F_OK) != 0; ++i) usleep(10000);
  }
  ~RedisServer() {
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool up() const { return pid_ != 0 && access(socket_.c_str(), F_OK) == 0; }
  const std::string& socket() const { return socket_; }
  pid_t pid() const { return pid_; }

 private:
  std::string dir_, socket_;
  pid_t pid_ = 0;
};

struct Link {
  // The settings only view their texts: the socket's name is kept here, so
  // that a name given as a temporary outlives the constructor.
  explicit Link(const std::string& name) : socket(name) {
    settings.address.kind = StoreAddress::kUnix;
    settings.address.path = socket;
    settings.text = socket;
    settings.shown = socket;
    settings.retry_ms = 300;
    settings.timeout_ms = 5000;  // a busy machine (the tests run side by side) is no failure
  }
  ~Link() { link.Close(); }
  // CLIENT ID: which connection the command went out on; -1 on failure.
  long long ClientId() {
    const char* argv[] = {"CLIENT", "ID"};
    size_t lengths[] = {6, 2};
    StoreReply reply;
    if (link.Run(settings, 2, argv, lengths, &reply) != LinkOutcome::kDone) return -1;
    return reply.kind == StoreReply::kInteger ? reply.integer : -1;
  }
  std::string socket;
  StoreSettings settings;
  RedisLink link;
};

TEST(RedisLink, AChildOfAForkOpensItsOwnConnection) {
  RedisServer server;
  if (!server.up()) GTEST_SKIP() << "redis-server is not installed";
  Link link(server.socket());
  long long parent = link.ClientId();
  ASSERT_GT(parent, 0);
  EXPECT_EQ(link.ClientId(), parent);  // kept from command to command
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  if (child == 0) {
    long long own = link.ClientId();
    ssize_t ignored = write(pipe_fds[1], &own, sizeof own);
    (void)ignored;
    _exit(0);
  }
  long long in_child = -1;
  ASSERT_EQ(read(pipe_fds[0], &in_child, sizeof in_child), static_cast<ssize_t>(sizeof in_child));
  waitpid(child, nullptr, 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_GT(in_child, 0);
  EXPECT_NE(in_child, parent);
  EXPECT_EQ(link.ClientId(), parent);  // the child let go of its copy only
}

TEST(RedisLink, AConnectionTheStoreClosedIsOpenedAnewBeforeACommand) {
  RedisServer server;
  if (!server.up()) GTEST_SKIP() << "redis-server is not installed";
  Link link(server.socket());
  Link other(server.socket());
  long long first = link.ClientId();
  ASSERT_GT(first, 0);
  std::string id = std::to_string(first);
  const char* argv[] = {"CLIENT", "KILL", "ID", id.c_str()};
  size_t lengths[] = {6, 4, 2, id.size()};
  StoreReply reply;
  ASSERT_EQ(other.link.Run(other.settings, 4, argv, lengths, &reply), LinkOutcome::kDone);
  usleep(20000);
  long long second = link.ClientId();
  EXPECT_GT(second, 0);  // no failure: the dead connection was seen before sending
  EXPECT_NE(second, first);
}

TEST(RedisLink, AFailureRestsTheLinkForTheRetryTime) {
  Link link("/tmp/voq-link-no-such-socket");
  EXPECT_EQ(link.ClientId(), -1);
  EXPECT_NE(link.link.Failure().find("cannot connect"), std::string_view::npos);
  const char* argv[] = {"PING"};
  size_t lengths[] = {4};
  StoreReply reply;
  EXPECT_EQ(link.link.Run(link.settings, 1, argv, lengths, &reply), LinkOutcome::kResting);
  EXPECT_EQ(link.link.Run(link.settings, 1, argv, lengths, &reply, false), LinkOutcome::kNotSent);
  usleep(350000);
  EXPECT_EQ(link.link.Run(link.settings, 1, argv, lengths, &reply), LinkOutcome::kNotSent);
}

TEST(RedisLink, AStoppedStoreTimesOutOnceThenRests) {
  RedisServer server;
  if (!server.up()) GTEST_SKIP() << "redis-server is not installed";
  Link link(server.socket());
  link.settings.timeout_ms = 100;
  ASSERT_GT(link.ClientId(), 0);
  kill(server.pid(), SIGSTOP);
  const char* argv[] = {"PING"};
  size_t lengths[] = {4};
  StoreReply reply;
  long long start = MonotonicMs();
  EXPECT_EQ(link.link.Run(link.settings, 1, argv, lengths, &reply), LinkOutcome::kTimedOut);
  long long took = MonotonicMs() - start;
  EXPECT_GE(took, 90);
  EXPECT_LT(took, 1000);  // the timeout, not a wait for ever (loose: a busy machine)
  start = MonotonicMs();
  EXPECT_EQ(link.link.Run(link.settings, 1, argv, lengths, &reply), LinkOutcome::kResting);
  EXPECT_LT(MonotonicMs() - start, 50);  // no network at all while it rests
  kill(server.pid(), SIGCONT);
}

}  // namespace
}  // namespace voq::platform
