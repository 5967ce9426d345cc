// The socket side of a worker's FastCGI: one connection at a time, accepted
// on the pool's listener, its requests read into an environment and a body,
// and their responses written back, in as few system calls as the work
// allows (typically one read and one send a request).
//
// What a connection does on its own, between and around requests:
//   - a peer of a TCP listener not in --allow is closed at once, with a log line;
//   - GET_VALUES is answered whenever it comes (FCGI_MAX_CONNS and
//     FCGI_MAX_REQS: the pool's workers; FCGI_MPXS_CONNS: 0);
//   - a record type it does not know is answered with UNKNOWN_TYPE;
//   - a role other than responder is answered END_REQUEST/UNKNOWN_ROLE, and
//     the connection kept when the server asked for that;
//   - a second BEGIN_REQUEST while a request is active is refused with
//     END_REQUEST/CANT_MPX_CONN, and its records never reach the active one;
//   - requests pipelined on a kept connection are answered in order: what
//     follows one request's body stays read but unparsed until it is answered;
//   - a kept connection idle while another waits on the listener, with no
//     worker free to take it, is closed, and the waiting one taken;
//   - a request must arrive (begin, parameters and body) within its deadline:
//     --body-timeout seconds from when it is awaited, one more second for
//     each 64 kB that arrives, so that a client trickling its body is cut
//     (408 once its parameters are in, the connection closed, a log line)
//     while an upload at a normal rate never is. An idle kept connection is
//     closed quietly at the same deadline, so that it cannot hold a worker.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fcgi/protocol.h"

namespace voq::fcgi {

// The system calls of a connection, as a table that tests replace to give
// short reads, interruptions and failures. Each row is named for what it does.
//
// The socket stays blocking: a request that is there is taken by a read that
// does not wait, and one that is not yet by a read that waits (at most the
// wait slice at a time, so that the deadline is seen), which costs one call
// where a poll and a read would cost two.
struct SocketOps {
  int (*accept)(int listen_fd, sockaddr* peer, socklen_t* length);  // accept4, CLOEXEC
  // recv: with wait false it never waits (MSG_DONTWAIT); with wait true it
  // waits for at most the slice, then fails with EAGAIN.
  long (*receive)(int fd, void* buffer, std::size_t size, bool wait);
  int (*set_wait_slice)(int fd, int ms);                 // SO_RCVTIMEO
  long (*send)(int fd, const iovec* pieces, int count);  // sendmsg: never waits, no SIGPIPE
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);  // for a send that must wait
  int (*close)(int fd);
  long long (*now_ms)();  // a monotonic clock
};

SocketOps& socket_ops();
const SocketOps& real_socket_ops();

// The addresses --allow names, read once.
class AllowList {
 public:
  // False with message set for an entry that is not an IPv4 or IPv6 address.
  bool Read(const std::vector<std::string>& addresses, std::string& message);
  // Whether a peer may connect: one of the list's addresses (an IPv4 peer
  // seen as IPv6 too), any peer of a Unix socket, any peer when the list is
  // empty (the pool refuses --listen without --allow).
  bool Admits(const sockaddr_storage& peer) const;
  bool empty() const { return v4_.empty() && v6_.empty(); }

 private:
  std::vector<in_addr> v4_;
  std::vector<in6_addr> v6_;
};

struct ConnectionSettings {
  unsigned body_timeout = 10;        // seconds, and one more per kBytesPerExtraSecond
  unsigned write_timeout = 30;       // seconds a server may leave a response unread
  unsigned long long max_body = 64ull << 20;  // the most of a body handed on; the rest dropped
  unsigned max_connections = 1;      // told to GET_VALUES: the pool's workers
  AllowList allow;
};

// The rate below which a request's deadline no longer grows.
constexpr std::size_t kBytesPerExtraSecond = 64 * 1024;
// The longest a read waits before the deadline is looked at again: a client
// too slow is cut at most this late.
constexpr int kWaitSliceMs = 250;

enum class Waited {
  kRequest,      // a request's begin and parameters are in
  kInterrupted,  // a signal came while no request was begun; ask again or Close()
  kFailed,       // accept failed (errno says why); ask again
};

enum class BodyRead {
  kWhole,      // the sink took all of it
  kCut,        // the sink took max_body bytes; the rest is dropped at Finish
  kNotStored,  // the sink refused a piece; the request is still to be answered
  kGone,       // timed out (408 sent), aborted or broken: the connection has
               // answered or dropped it, and nothing more is sent for it
};

class Connection {
 public:
  explicit Connection(const ConnectionSettings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The next request's begin and parameters: on the kept connection when
  // there is one, else on a connection accepted from listen_fd.
  Waited NextRequest(int listen_fd);
  // Takes fd, a connected socket, as the connection (tests, descriptor 0).
  void Adopt(int fd);

  // The request's parameters as NAME=VALUE entries, null-ended; valid until
  // the next request. Names that are empty or hold '=' or a zero byte are
  // left out: no environment could carry them.
  char** params() { return entries_.data(); }
  // The first parameter of this name, or null.
  const char* Param(const char* name) const;

  // The body, in pieces, to sink(context, data, size), which returns false
  // when it cannot store a piece.
  using Sink = bool (*)(void* context, const char* data, std::size_t size);
  BodyRead ReadBody(Sink sink, void* context);

  // Standard output or error (kStdout, kStderr) of the request: gathered,
  // sent when enough waits, when a piece is large, and at Finish. Safe to
  // call from another thread than the one reading (a relay, the timeout
  // watch). False once the server is gone; what is written then is dropped.
  bool Write(uint8_t stream, const char* data, std::size_t size);
  // Sends what Write() gathered now (a program's output as it comes); false
  // once the server is gone.
  bool Flush();
  // The request's end: the rest of its body read and dropped, the streams
  // ended, END_REQUEST with app_status sent, and the connection closed unless
  // the server keeps it. Does nothing when no request is active.
  void Finish(uint32_t app_status);
  // Closes the connection, whatever it held.
  void Close();

  int fd() const { return fd_; }
  bool active() const { return request_id_ != 0; }
  bool keeps_connection() const { return keep_; }

 private:
  enum class Filled { kData, kTimedOut, kInterrupted, kClosed, kYield };

  bool Accept(int listen_fd, Waited& waited);
  Filled Fill(bool interruptible);
  bool Aside(const Event& event);
  void Answered();
  void RestartDeadline();
  long long Deadline() const;
  bool TimedOut(const char* during);
  bool SendPending(const iovec* extra, int extra_count);
  bool Drain();
  void AddParam(std::string_view name, std::string_view value);
  void EndAside(uint16_t id, uint8_t protocol_status);

  const ConnectionSettings& settings_;
  int fd_ = -1;
  int listen_fd_ = -1;  // where the next connection comes from
  RecordReader reader_;
  std::vector<char> in_;
  std::string out_;   // records waiting to be sent
  pthread_mutex_t out_lock_;
  bool broken_ = false;       // the server is gone, or the stream lost its frame
  uint16_t request_id_ = 0;   // the request being answered
  bool keep_ = false;
  bool params_done_ = false;
  bool body_done_ = false;
  bool wrote_stderr_ = false;
  bool wait_first_ = false;   // the next Fill() reads waiting at once
  bool slice_set_ = false;    // the socket's wait slice is set
  unsigned long long received_ = 0;  // bytes of this request, for its deadline
  long long awaited_at_ = 0;         // when this request was first awaited
  std::string storage_;              // the parameters' NAME=VALUE\0 entries
  std::vector<std::size_t> starts_;
  std::vector<char*> entries_;
};

}  // namespace voq::fcgi
