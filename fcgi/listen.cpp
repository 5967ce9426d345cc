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
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace voq::fcgi {

namespace {

// Room for 64 requests arriving at once, whatever the pool's size.
constexpr int kBacklog = 64;

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// A socket file a running pool answers on is refused; one left by a pool
// that ended without removing it is taken over, by the rename below.
bool CheckSocketPath(const std::string& path, const sockaddr_un& address, std::string& message) {
  struct stat existing;
  if (lstat(path.c_str(), &existing) != 0) return true;
  if (!S_ISSOCK(existing.st_mode)) {
    message = "--socket: " + path + " exists and is not a socket";
    return false;
  }
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool answers = probe >= 0 &&
                 connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (probe >= 0) close(probe);
  if (answers) message = "--socket: a server already answers on " + path;
  return !answers;
}

// A directory of this process's own beside the socket's path, that nobody
// else can write: made, then opened without following a link, and taken
// only when it is still the one made.
int MakePrivateDirectory(const std::string& path, std::string& made, std::string& message) {
  std::string::size_type slash = path.rfind('/');
  made = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/.voqserv-XXXXXX";
  if (!mkdtemp(&made[0])) {
    message = Failure("--socket: cannot make a directory beside " + path);
    return -1;
  }
  int fd = open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_uid != geteuid() ||
      (opened.st_mode & 07777) != 0700) {
    message = "--socket: the directory " + made + " was replaced as it was made";
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Binds fd to the name "s" in the directory open as directory: bound by a
// name relative to it, so that no rename of a path above it can move the
// socket elsewhere.
bool BindIn(int directory, int fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, "s", 2);
  int saved = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (saved < 0 || fchdir(directory) != 0) {
    if (saved >= 0) close(saved);
    return false;
  }
  // Made private first, then given its mode, so that nobody connects in
  // between with more rights than the mode grants.
  mode_t mask = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int error = errno;
  umask(mask);
  bool back = fchdir(saved) == 0;
  close(saved);
  errno = error;
  return bound == 0 && back;
}

// The socket is made and given its group and mode in a directory only this
// process's user can write, then renamed to its path. Set up as root in a
// directory a local user can write, the path itself is his to rename a link
// over at any moment: nothing here follows one. (chmod on the bound
// socket's descriptor would change the socket, not its file.)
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
  if (!CheckSocketPath(path, address, message)) return false;
  std::string private_path;
  int directory = MakePrivateDirectory(path, private_path, message);
  if (directory < 0) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct stat made;
  bool good = fd >= 0;
  if (!good) {
    message = Failure("socket");
  } else if (!BindIn(directory, fd)) {
    message = Failure("--socket: cannot bind " + path);
    good = false;
  } else if ((group != static_cast<gid_t>(-1) &&
              fchownat(directory, "s", static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW) != 0) ||
             fchmodat(directory, "s", options.socket_mode, 0) != 0 ||
             fstatat(directory, "s", &made, AT_SYMLINK_NOFOLLOW) != 0 ||
             listen(fd, kBacklog) != 0 || renameat(directory, "s", AT_FDCWD, path.c_str()) != 0) {
    message = Failure("--socket: cannot set up " + path);
    unlinkat(directory, "s", 0);
    good = false;
  }
  close(directory);
  rmdir(private_path.c_str());
  // What is at the path now is the socket made, or another's that took its
  // place since: then nobody reaches this pool, and it does not start.
  struct stat now;
  if (good && (lstat(path.c_str(), &now) != 0 || now.st_dev != made.st_dev ||
               now.st_ino != made.st_ino)) {
    message = "--socket: " + path + " was replaced as it was set up";
    good = false;
  }
  if (!good) {
    if (fd >= 0) close(fd);
    return false;
  }
  listener.fd = fd;
  listener.name = path;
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
  listener.name = options.listen_address + ":" + std::to_string(options.listen_port);
  return true;
}

// What a socket handed over is bound to: a path, an address and port, or
// neither when the kernel does not say.
std::string BoundName(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  std::string name = "descriptor 0";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return name;
  if (bound.ss_family == AF_UNIX) {
    const sockaddr_un& unix_address = reinterpret_cast<const sockaddr_un&>(bound);
    std::size_t size = length > offsetof(sockaddr_un, sun_path)
                           ? strnlen(unix_address.sun_path, length - offsetof(sockaddr_un, sun_path))
                           : 0;
    if (size > 0 && unix_address.sun_path[0] != '\0')
      return std::string(unix_address.sun_path, size) + " (" + name + ")";
  } else if (bound.ss_family == AF_INET) {
    const sockaddr_in& inet = reinterpret_cast<const sockaddr_in&>(bound);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &inet.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(inet.sin_port)) + " (" + name + ")";
  }
  return name;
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
  listener.name = BoundName(fd);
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
