#include "fcgi/listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace voq::fcgi {

namespace {

// Room for 64 requests arriving at once, whatever the pool's size.
constexpr int kBacklog = 64;

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

bool OpenUnix(const Options& options, Listener& listener, std::string& message) {
  const std::string& path = options.socket_path;
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    message = "--socket: the path " + path + " is too long for a socket";
    return false;
  }
  gid_t group = static_cast<gid_t>(-1);
  if (!options.socket_group.empty()) {
    struct group* entry = getgrnam(options.socket_group.c_str());
    if (!entry) {
      message = "--socket-group: no group " + options.socket_group;
      return false;
    }
    group = entry->gr_gid;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    message = Failure("socket");
    return false;
  }
  // A socket file left by a pool that ended without removing it is taken
  // over; one that a running pool answers on is not.
  struct stat existing;
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      message = "--socket: " + path + " exists and is not a socket";
      close(fd);
      return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      message = "--socket: a server already answers on " + path;
      close(fd);
      return false;
    }
    close(fd);
    unlink(path.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      message = Failure("socket");
      return false;
    }
  }
  // Made private first, then given its mode, so that nobody connects in
  // between with more rights than the mode grants.
  mode_t saved = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(saved);
  if (bound != 0) {
    message = Failure("--socket: cannot bind " + path);
    close(fd);
    return false;
  }
  struct stat made;
  if ((group != static_cast<gid_t>(-1) && chown(path.c_str(), static_cast<uid_t>(-1), group) != 0) ||
      chmod(path.c_str(), options.socket_mode) != 0 || lstat(path.c_str(), &made) != 0 ||
      listen(fd, kBacklog) != 0) {
    message = Failure("--socket: cannot set up " + path);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  listener.fd = fd;
  listener.socket_path = path;
  listener.device = made.st_dev;
  listener.inode = made.st_ino;
  return true;
}

bool OpenTcp(const Options& options, Listener& listener, std::string& message) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.listen_port));
  if (inet_pton(AF_INET, options.listen_address.c_str(), &address.sin_addr) != 1) {
    message = "--listen: '" + options.listen_address + "' is not an IPv4 address";
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    message = Failure("socket");
    return false;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, kBacklog) != 0) {
    message = Failure("--listen: cannot listen on " + options.listen_address + ":" +
                      std::to_string(options.listen_port));
    close(fd);
    return false;
  }
  listener.fd = fd;
  return true;
}

// The form a web server that starts the responder itself uses: the
// listening socket is descriptor 0. It moves out of the way, since each
// request's body becomes descriptor 0.
bool TakeDescriptorZero(Listener& listener, std::string& message) {
  int listening = 0;
  socklen_t length = sizeof listening;
  if (getsockopt(0, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) {
    message = "descriptor 0 is not a listening socket: give --socket PATH or --listen PORT";
    return false;
  }
  int fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
  int null = open("/dev/null", O_RDONLY);
  if (fd < 0 || null < 0 || dup2(null, 0) < 0) {
    message = Failure("descriptor 0");
    return false;
  }
  if (null != 0) close(null);
  listener.fd = fd;
  return true;
}

}  // namespace

bool OpenListener(const Options& options, Listener& listener, std::string& message) {
  if (!options.socket_path.empty()) return OpenUnix(options, listener, message);
  if (options.listen_given) return OpenTcp(options, listener, message);
  return TakeDescriptorZero(listener, message);
}

void RemoveSocketFile(Listener& listener) {
  if (listener.socket_path.empty()) return;
  struct stat now;
  if (lstat(listener.socket_path.c_str(), &now) == 0 && now.st_dev == listener.device &&
      now.st_ino == listener.inode)
    unlink(listener.socket_path.c_str());
  listener.socket_path.clear();
}

}  // namespace voq::fcgi
