/*
 * Runs a worker's FastCGI conversation over one socket at a time. NextRequest accepts or reuses a
 * connection and turns the reader's events into an environment, ReadBody passes the body to a
 * sink, Write gathers output, and Finish ends the request; they are meant to be called in that
 * order. Input takes one path, Fill feeding the reader until it has an event to give. Output takes
 * another, records being appended to out_ under out_lock_ and sent by SendPending. Close and
 * Answered both set request_id_ back to 0, which turns later Write and Finish calls into no-ops.
 */
#include "fcgi/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "fcgi/log.h"

namespace voq::fcgi {

namespace {

int RealAccept(int listen_fd, sockaddr* peer, socklen_t* length) {
  return accept4(listen_fd, peer, length, SOCK_CLOEXEC);
}
// With wait true and no receive timeout set on the socket, this would block without limit, so Fill
// passes true only once the wait slice has been set.
long RealReceive(int fd, void* buffer, std::size_t size, bool wait) {
  return recv(fd, buffer, size, wait ? 0 : MSG_DONTWAIT);
}
// Splits milliseconds into the seconds and microseconds of a timeval: 250 becomes 0 s and 250000
// us, 1500 becomes 1 s and 500000 us.
int RealSetWaitSlice(int fd, int ms) {
  timeval slice{ms / 1000, (ms % 1000) * 1000};
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
}
// The socket is a blocking one, so MSG_DONTWAIT is what returns control to SendPending when the
// peer's window is full; without it the write timeout would not be looked at.
long RealSend(int fd, const iovec* pieces, int count) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(pieces);
  message.msg_iovlen = static_cast<std::size_t>(count);
  return sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}
int RealPoll(pollfd* fds, nfds_t count, int timeout_ms) { return poll(fds, count, timeout_ms); }
int RealClose(int fd) { return close(fd); }
// Monotonic, so that setting the system's clock neither cuts a request short nor extends it. 3 s
// and 250000000 ns give 3250.
long long RealNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The initializers are positional: their order must follow the fields of SocketOps.
constexpr SocketOps kRealSocketOps = {
    RealAccept,        // accept
    RealReceive,       // receive
    RealSetWaitSlice,  // set_wait_slice
    RealSend,          // send
    RealPoll,          // poll
    RealClose,         // close
    RealNow,           // now_ms
};

// A changeable copy, shared by the whole process, which socket_ops() hands out by reference; the
// constant table above stays intact to restore it from.
SocketOps current_socket_ops = kRealSocketOps;

// A body arrives in reads of this much: a server's whole small request in one.
constexpr std::size_t kReadSize = 64 * 1024;
// Stream pieces this large go out from the caller's memory, with what waits
// before them, in one call; smaller ones are gathered first.
constexpr std::size_t kSendDirectly = 16 * 1024;
// Compared after a piece has been appended, so out_ may grow past this by one small piece and its
// record overhead before it is sent.
constexpr std::size_t kSendAt = 64 * 1024;
constexpr std::size_t kChunksPerSend = 16;

// The source of padding bytes for pieces sent from the caller's memory. PaddingFor must not return
// more than these 8, or the send would read beyond the array.
constexpr char kZeros[8] = {};

constexpr char kTimedOutResponse[] =
    "Status: 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
    "The request did not arrive in time.\n";

// poll takes an int and waits forever on a negative one, so the value is held between 0 and
// INT_MAX.
int PollTimeout(long long ms) { return ms > INT_MAX ? INT_MAX : static_cast<int>(ms < 0 ? 0 : ms); }

// Leaves a printable text in every case: "?" stands for a family other than IPv4 and IPv6, or an
// address that inet_ntop cannot write.
void PeerText(const sockaddr_storage& peer, char* text, socklen_t size) {
  const void* address = nullptr;
  if (peer.ss_family == AF_INET) address = &reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
  if (peer.ss_family == AF_INET6) address = &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
  if (!address || !inet_ntop(peer.ss_family, address, text, size)) std::snprintf(text, size, "?");
}

// An '=' in the name would move the point where NAME=VALUE is split, and a zero byte would end the
// entry early.
bool Usable(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

SocketOps& socket_ops() { return current_socket_ops; }
const SocketOps& real_socket_ops() { return kRealSocketOps; }

// --- The peers a TCP listener admits.

bool AllowList::Read(const std::vector<std::string>& addresses, std::string& message) {
  // A new reading replaces the former one. When an entry is refused, the ones before it stay in
  // the lists, so after false the list is not to be used: it is incomplete, and an empty one
  // admits any peer.
  v4_.clear();
  v6_.clear();
  for (const std::string& text : addresses) {
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) v4_.push_back(v4);
    else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) v6_.push_back(v6);
    else {
      message = "--allow: '" + text + "' is not an IPv4 or IPv6 address";
      return false;
    }
  }
  return true;
}

bool AllowList::Admits(const sockaddr_storage& peer) const {
  if (empty() || peer.ss_family == AF_UNIX) return true;
  if (peer.ss_family == AF_INET) {
    const in_addr& address = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    for (const in_addr& allowed : v4_)
      if (allowed.s_addr == address.s_addr) return true;
    return false;
  }
  if (peer.ss_family != AF_INET6) return false;
  const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
  for (const in6_addr& allowed : v6_)
    if (std::memcmp(&allowed, &address, sizeof address) == 0) return true;
  if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
  for (const in_addr& allowed : v4_)
    if (std::memcmp(&allowed, address.s6_addr + 12, 4) == 0) return true;
  return false;
}

// --- The connection.

Connection::Connection(const ConnectionSettings& settings) : settings_(settings), in_(kReadSize) {
  pthread_mutex_init(&out_lock_, nullptr);
  entries_.push_back(nullptr);
}

Connection::~Connection() {
  Close();
  pthread_mutex_destroy(&out_lock_);
}

void Connection::Adopt(int fd) {
  Close();
  // A descriptor from elsewhere may be non-blocking. The wait slice has no effect on such a
  // socket: a waiting read would return EAGAIN at once and Fill would spin until the deadline.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  RestartDeadline();
}

// Can be called repeatedly, also with nothing open. Unsent output and half-read records are
// dropped, since they belong to this stream alone. The parameters are left as they are, so Param()
// still answers until the next request begins.
void Connection::Close() {
  if (fd_ >= 0) socket_ops().close(fd_);
  fd_ = -1;
  slice_set_ = wait_first_ = false;
  reader_ = RecordReader();
  out_.clear();
  broken_ = false;
  request_id_ = 0;
  keep_ = false;
}

void Connection::RestartDeadline() {
  awaited_at_ = socket_ops().now_ms();
  received_ = 0;
}

// Grows with what has arrived: with body_timeout 10 and 200000 bytes received, 200000 / 65536
// gives 3, so the request has 13 s from awaited_at_. The division drops remainders, so the first
// extra second comes with byte 65536.
long long Connection::Deadline() const {
  long long seconds = settings_.body_timeout + static_cast<long long>(received_ / kBytesPerExtraSecond);
  return awaited_at_ + seconds * 1000;
}

bool Connection::Accept(int listen_fd, Waited& waited) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  int fd = socket_ops().accept(listen_fd, reinterpret_cast<sockaddr*>(&peer), &length);
  if (fd < 0) {
    // NextRequest passes this on to its caller; after kFailed, errno is still the one accept set.
    waited = errno == EINTR ? Waited::kInterrupted : Waited::kFailed;
    return false;
  }
  if (!settings_.allow.Admits(peer)) {
    char text[INET6_ADDRSTRLEN];
    PeerText(peer, text, sizeof text);
    Log(Level::kWarning, nullptr, 0, "a connection from %s was closed: it is not an address of --allow",
        text);
    socket_ops().close(fd);
    // A refused peer is reported like an interruption: nothing is wrong with the listener, and the
    // caller just asks again.
    waited = Waited::kInterrupted;
    return false;
  }
  fd_ = fd;
  reader_ = RecordReader();
  RestartDeadline();
  return true;
}

// One read of what the server sent: at once when it is there, else waiting
// for it until the request's deadline; what waits to be sent goes out
// before any wait. A client whose bytes keep coming too slowly is cut here
// too, however often they come.
Connection::Filled Connection::Fill(bool interruptible) {
  // The first pass normally reads without waiting. EAGAIN then sets wait, and from there each pass
  // flushes, looks at the deadline and waits for at most one slice. wait_first_ skips the first
  // pass's read and holds for one call only.
  const SocketOps& ops = socket_ops();
  bool wait = wait_first_;
  wait_first_ = false;
  if (ops.now_ms() >= Deadline()) return Filled::kTimedOut;
  for (;;) {
    if (wait) {
      // The server may be holding back its next bytes until it has our answer, so waiting with
      // output still in out_ could stall both sides.
      if (!Flush()) return Filled::kClosed;
      if (ops.now_ms() >= Deadline()) return Filled::kTimedOut;
      if (!slice_set_) slice_set_ = ops.set_wait_slice(fd_, kWaitSliceMs) == 0;
    }
    long got = ops.receive(fd_, in_.data(), in_.size(), wait && slice_set_);
    if (got > 0) {
      received_ += static_cast<unsigned long long>(got);
      reader_.Feed(in_.data(), static_cast<std::size_t>(got));
      return Filled::kData;
    }
    if (got == 0) return Filled::kClosed;
    if (errno == EINTR) {
      // Only an idle caller is told of a signal. Once a request has begun, the read is taken up
      // again, so a signal cannot split a request.
      if (interruptible) return Filled::kInterrupted;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Filled::kClosed;
    if (wait && !slice_set_) {  // no slice to wait in: a poll waits instead
      pollfd readable{fd_, POLLIN, 0};
      if (ops.poll(&readable, 1, kWaitSliceMs) < 0 && errno == EINTR && interruptible)
        return Filled::kInterrupted;
    }
    // Idle on a kept connection while a connection waits on the listener
    // that no other worker is there to take: this one is let go for it.
    if (wait && interruptible && listen_fd_ >= 0) {
      // A poll with timeout 0 just looks. It comes after a waiting read has found nothing, so a
      // request arriving on the kept connection goes before a new connection.
      pollfd waiting{listen_fd_, POLLIN, 0};
      if (ops.poll(&waiting, 1, 0) > 0) return Filled::kYield;
    }
    wait = true;
  }
}

bool Connection::TimedOut(const char* during) {
  // Three cases: an idle connection closes silently, one that sent bytes but began no request is
  // logged, and one with a begun request also gets the 408. The result tells whether that answer
  // was attempted.
  bool began = request_id_ != 0;
  if (began || received_ > 0)
    Log(Level::kWarning, params_done_ ? Param("SCRIPT_FILENAME") : nullptr, 0,
        "%s did not arrive in time (%llu bytes in %lld s; --body-timeout %u gives 1 s more per "
        "64 kB): %sthe connection is closed",
        during, received_, (socket_ops().now_ms() - awaited_at_) / 1000, settings_.body_timeout,
        began ? "answered 408 and " : "");
  if (began) {
    // Write takes out_lock_ itself, so it has to come before the lock below. The text is small
    // enough to be gathered, and so leaves in one send with the records that end the request.
    Write(kStdout, kTimedOutResponse, sizeof kTimedOutResponse - 1);
    pthread_mutex_lock(&out_lock_);
    AppendEndStream(out_, kStdout, request_id_);
    AppendEndRequest(out_, request_id_, 0, kRequestComplete);
    SendPending(nullptr, 0);
    pthread_mutex_unlock(&out_lock_);
  }
  Close();
  return began;
}

// Records beside the active request: answered, never passed on.
bool Connection::Aside(const Event& event) {
  // The answers are only appended here; they go out with the next flush, at the latest before Fill
  // waits. The lock is needed because another thread may be in Write. False means the event was
  // not handled, as with the begin of the active request, and is left to the caller.
  pthread_mutex_lock(&out_lock_);
  bool handled = true;
  if (event.kind == EventKind::kGetValues) {
    AppendGetValuesResult(out_, event.wanted, settings_.max_connections,
                          settings_.max_connections, false);
  } else if (event.kind == EventKind::kUnknownType) {
    AppendUnknownType(out_, event.record_type);
  } else if (event.kind == EventKind::kBegin && event.request_id != reader_.active_id()) {
    AppendEndRequest(out_, event.request_id, 0, kCantMultiplex);
  } else {
    handled = false;
  }
  pthread_mutex_unlock(&out_lock_);
  return handled;
}

void Connection::EndAside(uint16_t id, uint8_t protocol_status) {
  pthread_mutex_lock(&out_lock_);
  AppendEndRequest(out_, id, 0, protocol_status);
  pthread_mutex_unlock(&out_lock_);
}

// The request is over: the next one is awaited on a kept connection.
void Connection::Answered() {
  // On a kept connection nothing is flushed here: an END_REQUEST added by EndAside stays in out_
  // until the next flush. When the connection closes, the flush must come first, because Close
  // empties out_.
  reader_.EndRequest();
  request_id_ = 0;
  if (keep_ && !broken_) {
    RestartDeadline();
    // The server sends the next request after it has read this answer: a
    // read now would find nothing, so the next read waits first.
    wait_first_ = reader_.between_records();
    return;
  }
  Flush();
  Close();
}

void Connection::AddParam(std::string_view name, std::string_view value) {
  if (!Usable(name)) return;
  // Offsets are stored, not pointers, because a later append may move storage_. With A=1 and then
  // B=2, the entries start at 0 and 4.
  starts_.push_back(storage_.size());
  storage_.append(name);
  storage_ += '=';
  // An entry ends at its first zero byte, so the value is cut there; without one, find gives npos
  // and substr keeps it whole.
  storage_.append(value.substr(0, value.find('\0')));
  storage_ += '\0';
}

const char* Connection::Param(const char* name) const {
  std::size_t length = std::strlen(name);
  // The '=' test after the prefix keeps HTTP from matching HTTP_HOST=x. Where a name was sent
  // twice, the earlier entry is returned.
  for (char* const* entry = entries_.data(); *entry; ++entry)
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  return nullptr;
}

Waited Connection::NextRequest(int listen_fd) {
  listen_fd_ = listen_fd;
  for (;;) {
    if (fd_ < 0) {
      Waited waited;
      if (!Accept(listen_fd, waited)) return waited;
    }
    Event event = reader_.Next();
    switch (event.kind) {
      case EventKind::kNeedMore: {
        // Idle means that no request has begun and no record is partly read. Only then may Fill
        // give way to a signal or to a waiting connection, as nothing of a request would be lost.
        bool idle = request_id_ == 0 && reader_.between_records();
        Filled filled = Fill(idle);
        if (filled == Filled::kInterrupted) return Waited::kInterrupted;
        // After any of these closings fd_ is -1, so the next pass accepts a new connection instead
        // of returning to the caller.
        if (filled == Filled::kTimedOut) TimedOut("a request's parameters");
        else if (filled == Filled::kYield) Close();
        else if (filled == Filled::kClosed) Close();
        break;
      }
      case EventKind::kBegin:
        if (Aside(event)) break;
        if (event.role != kResponder) {
          EndAside(event.request_id, kUnknownRole);
          // keep_ must be set before Answered, which decides by it. request_id_ stays 0, so the
          // refused request never counts as active.
          keep_ = event.keep_connection;
          Answered();
          break;
        }
        request_id_ = event.request_id;
        keep_ = event.keep_connection;
        params_done_ = body_done_ = wrote_stderr_ = false;
        storage_.clear();
        starts_.clear();
        // Param() walks to a null entry, so the list must hold one even while parameters are still
        // arriving.
        entries_.assign(1, nullptr);
        break;
      case EventKind::kParam:
        AddParam(event.name, event.value);
        break;
      case EventKind::kParamsEnd:
        // storage_ no longer changes until the next begin, so pointers into it can be taken now.
        entries_.clear();
        for (std::size_t start : starts_) entries_.push_back(&storage_[start]);
        entries_.push_back(nullptr);
        params_done_ = true;
        // Answers gathered so far go out before the caller starts its work, which may take long.
        Flush();
        return Waited::kRequest;
      case EventKind::kAbort:
        EndAside(request_id_, kRequestComplete);
        Answered();
        break;
      case EventKind::kProtocolError:
        Log(Level::kWarning, nullptr, 0, "a FastCGI connection was closed: %s", event.error);
        Close();
        break;
      default:
        Aside(event);
        break;
    }
  }
}

// Each kGone return leaves no active request, whether through Close or Answered. kCut and
// kNotStored leave it active with body_done_ false, and Finish then drains the rest.
BodyRead Connection::ReadBody(Sink sink, void* context) {
  if (!active() || !params_done_) return BodyRead::kGone;
  unsigned long long left = settings_.max_body;
  for (;;) {
    Event event = reader_.Next();
    switch (event.kind) {
      case EventKind::kNeedMore: {
        Filled filled = Fill(false);
        if (filled == Filled::kData) break;
        if (filled == Filled::kTimedOut) TimedOut("a request's body");
        else Close();
        return BodyRead::kGone;
      }
      case EventKind::kStdin: {
        // With max_body 100 and two pieces of 60, the sink gets 60 and then 40, and the result is
        // kCut. A body of exactly 100 bytes is not cut: left reaches 0 and the end of the stream
        // gives kWhole.
        std::size_t take = static_cast<std::size_t>(std::min<unsigned long long>(left, event.data.size()));
        if (take > 0 && !sink(context, event.data.data(), take)) return BodyRead::kNotStored;
        left -= take;
        if (take < event.data.size()) return BodyRead::kCut;
        break;
      }
      case EventKind::kStdinEnd:
        body_done_ = true;
        Flush();
        return BodyRead::kWhole;
      case EventKind::kAbort:
        EndAside(request_id_, kRequestComplete);
        Answered();
        return BodyRead::kGone;
      case EventKind::kProtocolError:
        Log(Level::kWarning, nullptr, 0, "a FastCGI connection was closed: %s", event.error);
        Close();
        return BodyRead::kGone;
      default:
        Aside(event);
        break;
    }
  }
}

// The rest of a body no program reads: read to its end and dropped, so that
// the connection stays in step and the server sees its request taken whole.
bool Connection::Drain() {
  for (;;) {
    Event event = reader_.Next();
    switch (event.kind) {
      case EventKind::kNeedMore: {
        Filled filled = Fill(false);
        if (filled == Filled::kData) break;
        if (filled == Filled::kTimedOut)
          Log(Level::kWarning, Param("SCRIPT_FILENAME"), 0,
              "the rest of a request's body did not arrive in time (--body-timeout %u, 1 s more "
              "per 64 kB); the connection is closed",
              settings_.body_timeout);
        return false;
      }
      case EventKind::kStdinEnd:
      // An abort also ends the body; Finish then sends the END_REQUEST that the server still
      // expects.
      case EventKind::kAbort:
        body_done_ = true;
        return true;
      case EventKind::kProtocolError:
        Log(Level::kWarning, nullptr, 0, "a FastCGI connection was closed: %s", event.error);
        return false;
      default:
        Aside(event);  // a piece of the body, or beside it
        break;
    }
  }
}

bool Connection::Write(uint8_t stream, const char* data, std::size_t size) {
  pthread_mutex_lock(&out_lock_);
  // Tested under the lock, and false outside a request, so late output from another thread is
  // dropped rather than sent without a request.
  bool usable = fd_ >= 0 && !broken_ && request_id_ != 0;
  if (usable && stream == kStderr && size > 0) wrote_stderr_ = true;
  if (usable && size < kSendDirectly) {
    AppendStream(out_, stream, request_id_, std::string_view(data, size));
    if (out_.size() >= kSendAt) usable = SendPending(nullptr, 0);
  }
  // A large piece goes from the caller's memory, up to kChunksPerSend
  // records in one call, behind what waits.
  while (usable && size >= kSendDirectly) {
    unsigned char headers[kChunksPerSend][kHeaderSize];
    iovec pieces[kChunksPerSend * 3];
    int count = 0;
    for (std::size_t chunk = 0; chunk < kChunksPerSend && size > 0; ++chunk) {
      std::size_t length = std::min(size, kMaxStreamChunk);
      std::size_t padding = PaddingFor(length);
      EncodeHeader(stream, request_id_, length, padding, headers[chunk]);
      pieces[count++] = {headers[chunk], kHeaderSize};
      pieces[count++] = {const_cast<char*>(data), length};
      if (padding > 0) pieces[count++] = {const_cast<char*>(kZeros), padding};
      data += length;
      size -= length;
    }
    usable = SendPending(pieces, count);
  }
  pthread_mutex_unlock(&out_lock_);
  return usable;
}

bool Connection::Flush() {
  pthread_mutex_lock(&out_lock_);
  bool sent = SendPending(nullptr, 0);
  pthread_mutex_unlock(&out_lock_);
  return sent;
}

// What waits, then the extra pieces, in as few calls as the socket takes;
// the caller holds the lock. A server that reads nothing for the write
// timeout is taken as gone.
bool Connection::SendPending(const iovec* extra, int extra_count) {
  // Room for what waits in out_ plus a header, data and padding for each of 16 records: 1 + 48 =
  // 49 pieces.
  iovec pieces[1 + kChunksPerSend * 3];
  int count = 0;
  if (!out_.empty()) pieces[count++] = {out_.data(), out_.size()};
  for (int i = 0; i < extra_count && count < static_cast<int>(std::size(pieces)); ++i)
    if (extra[i].iov_len > 0) pieces[count++] = extra[i];
  if (count == 0) return !broken_;
  const SocketOps& ops = socket_ops();
  // Set once for the whole call; a partial send does not move it. It is looked at only when send
  // fails, so a socket that keeps taking data is not cut by it.
  long long deadline = ops.now_ms() + static_cast<long long>(settings_.write_timeout) * 1000;
  int first = 0;
  while (!broken_ && first < count) {
    long sent = ops.send(fd_, pieces + first, count - first);
    if (sent < 0) {
      if (errno == EINTR) continue;
      long long left = deadline - ops.now_ms();
      pollfd writable{fd_, POLLOUT, 0};
      // A poll that runs out is not itself a failure: send is tried again, and if it still would
      // block, left is no longer positive and the connection is marked broken.
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0 ||
          (ops.poll(&writable, 1, PollTimeout(left)) < 0 && errno != EINTR))
        broken_ = true;
      continue;
    }
    // A send may stop inside a piece. With pieces of 8 and 1000 bytes and 500 sent, the first is
    // passed over, and the second moves on by 492 and keeps 508.
    std::size_t done = static_cast<std::size_t>(sent);
    while (first < count && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
    if (first < count) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
  }
  // Not before the loop ends, as pieces[0] points into out_. On a broken connection this drops
  // what could not be sent.
  out_.clear();
  return !broken_;
}

void Connection::Finish(uint32_t app_status) {
  if (!active()) return;
  // A failed Drain does not close the connection, so the response gathered so far can still be
  // sent. It is closed afterwards even if the server asked to keep it, because the unread rest of
  // the body would be in the way of the next request.
  bool drained = body_done_ || Drain();
  pthread_mutex_lock(&out_lock_);
  if (fd_ >= 0 && !broken_) {
    AppendEndStream(out_, kStdout, request_id_);
    // Standard error is ended only if something was written to it, and both stream ends must come
    // before END_REQUEST.
    if (wrote_stderr_) AppendEndStream(out_, kStderr, request_id_);
    AppendEndRequest(out_, request_id_, app_status, kRequestComplete);
    SendPending(nullptr, 0);
  }
  pthread_mutex_unlock(&out_lock_);
  if (!drained) {
    Close();
    return;
  }
  Answered();
}

}  // namespace voq::fcgi
