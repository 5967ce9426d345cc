/*
 * Runs a Connection on one end of a socket pair while the test plays the web server on the other.
 * The connection's system calls go through Fake, whose clock moves without real waiting, so long
 * deadlines pass at once and short reads, short sends and errors come where a test puts them. A
 * test queues records with Send, has the connection take the request, read its body, write and
 * finish, and compares the text that Received makes of the answer. Fake's fields and the socket
 * operations are shared by the process, so the fixture sets them anew for each test. The last
 * tests check which peers may connect.
 */
#include "fcgi/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "fcgi/log.h"
#include "tests/fcgi/fcgi_records.h"

namespace voq::fcgi {
namespace {

using testing::Begin;
using testing::Encode;
using testing::Record;
using testing::Request;
using testing::Stream;

// The connection's system calls as a test drives them: a clock that moves
// only when the connection waits (by the whole wait, unless something
// arrives), reads in pieces, and the Nth read failing.
struct Fake {
  static inline long long now = 0;
  static inline std::function<void()> on_wait;  // before each wait: what the client does meanwhile
  static inline std::size_t piece = 0;          // reads of at most this much (0: as asked)
  static inline int failing_read = 0;           // counted from 1; 0: none
  static inline int failing_errno = EINTR;
  static inline int reads = 0, sends = 0, waits = 0;

  // A read that waits lets the client act first; finding nothing then, it
  // has waited its slice.
  static long Receive(int fd, void* buffer, std::size_t size, bool wait) {
    if (++reads == failing_read) {
      errno = failing_errno;
      return -1;
    }
    if (wait) {
      ++waits;
      if (on_wait) on_wait();
    }
    // The real read is told not to wait, so a test cannot hang here: an empty socket gives EAGAIN
    // at once, which then counts as one slice gone by on the fake clock.
    long got = real_socket_ops().receive(fd, buffer, piece && piece < size ? piece : size, false);
    if (got < 0 && errno == EAGAIN && wait) now += kWaitSliceMs;
    return got;
  }
  static int SetWaitSlice(int, int) { return 0; }
  static inline std::size_t send_piece = 0;  // sends of at most this much (0: as given)
  static inline int refused_send = 0;        // every Nth send fails with EAGAIN, then EINTR

  static long Send(int fd, const iovec* pieces, int count) {
    ++sends;
    if (refused_send && sends % refused_send == 0) {
      // With refused_send 2, send 2 fails with EAGAIN (2 / 2 is odd), send 4 with EINTR and send 6
      // with EAGAIN again.
      errno = sends / refused_send % 2 ? EAGAIN : EINTR;
      return -1;
    }
    if (send_piece == 0) return real_socket_ops().send(fd, pieces, count);
    // A copy, so the caller's pieces stay as they were. The short count returned makes the
    // connection go on from the middle of a piece.
    iovec first = pieces[0];
    first.iov_len = std::min(first.iov_len, send_piece);
    return real_socket_ops().send(fd, &first, 1);
  }
  static int Poll(pollfd* fds, nfds_t count, int timeout_ms) {
    if (on_wait) on_wait();
    int ready = real_socket_ops().poll(fds, count, 0);
    if (ready == 0) now += timeout_ms;
    return ready;
  }
  static long long Now() { return now; }
};

// One connection and its client for each test, with the log going to a pipe that the test reads.
class FcgiConnection : public ::testing::Test {
 protected:
  // Fake's static fields outlive a test, so they are put back here, or a failing read set by one
  // test would hit the next. Open comes last, when the fakes, the log and the settings are in
  // place.
  void SetUp() override {
    Fake::now = 1000000;
    Fake::on_wait = nullptr;
    Fake::piece = 0;
    Fake::failing_read = Fake::reads = Fake::sends = Fake::waits = 0;
    Fake::failing_errno = EINTR;
    Fake::send_piece = 0;
    Fake::refused_send = 0;
    SocketOps& ops = socket_ops();
    ops = real_socket_ops();
    ops.receive = Fake::Receive;
    ops.set_wait_slice = Fake::SetWaitSlice;
    ops.send = Fake::Send;
    ops.poll = Fake::Poll;
    ops.now_ms = Fake::Now;
    ASSERT_EQ(pipe2(log_, O_NONBLOCK), 0);
    SetLogDescriptor(log_[1]);
    settings_.max_connections = 4;
    Open();
  }
  void TearDown() override {
    // The connection closes while the fakes and the log pipe are still there, and the log leaves
    // the pipe before its ends are closed.
    connection_.Close();
    socket_ops() = real_socket_ops();
    SetLogDescriptor(2);
    close(log_[0]);
    close(log_[1]);
    if (client_ >= 0) close(client_);
  }

  // The connection owns its end from Adopt on; the client end of an earlier round is closed here,
  // so sweeps can call this repeatedly.
  void Open() {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    if (client_ >= 0) close(client_);
    client_ = pair[1];
    fcntl(client_, F_SETFL, O_NONBLOCK);
    connection_.Adopt(pair[0]);
  }

  void Send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t wrote = write(client_, bytes.data() + at, bytes.size() - at);
      ASSERT_GT(wrote, 0) << "the test's socket is full";
      at += static_cast<std::size_t>(wrote);
    }
  }

  // What the connection sent, one record a line (a stream's pieces joined),
  // and "closed" once it closed its end.
  // Reads what the connection sent so far, as a client reading meanwhile does.
  bool Take() {
    // True means the connection has closed its end, false that nothing more is there for now.
    // After a close, later calls give true again.
    char block[65536];
    for (;;) {
      ssize_t got = read(client_, block, sizeof block);
      if (got > 0) taken_.append(block, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;  // reset: closed with bytes unread
      if (got <= 0) return false;
    }
  }

  // Gives only what came since the last call, as taken_ is emptied, while stdout_ and stderr_ go
  // on growing. It expects whole records, so no record may be half sent when it is called.
  std::string Received() {
    bool closed = Take();
    std::string bytes;
    bytes.swap(taken_);
    std::string out, last;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
      // Through unsigned char, or a byte of 128 and up would come out negative. Numbers are two
      // bytes, high one first: 1 and 44 make a length of 300.
      auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
      int type = byte(1), id = byte(2) << 8 | byte(3);
      std::size_t length = byte(4) << 8 | byte(5);
      EXPECT_EQ((length + byte(6)) % 8, 0u) << "a record padded to 8";
      std::string content = bytes.substr(at + 8, length);
      at += 8 + length + byte(6);
      std::string line, name = type == kStdout ? "stdout " : "stderr ";
      if (type == kStdout) stdout_ += content;
      if (type == kStderr) stderr_ += content;
      if ((type == kStdout || type == kStderr) && length > 0) {
        std::string head = name + std::to_string(id) + " ";
        if (last == head) {
          // The content goes in front of the line's newline: "stdout 1 ab" and a record "cd"
          // become "stdout 1 abcd". Content ending in its own newline therefore leaves an empty
          // line.
          out.insert(out.size() - 1, content);
          continue;
        }
        last = head;
        out += head + content + "\n";
        continue;
      }
      // Any other record ends the joining, a stream's empty closing record included. In
      // END_REQUEST the application's status is four bytes, high one first, of which only the
      // lowest, content[3], is shown; the protocol's status follows it.
      last.clear();
      if (type == kStdout || type == kStderr) line = name + std::to_string(id) + " end";
      else if (type == kEndRequest)
        line = "end " + std::to_string(id) + " app " + std::to_string(static_cast<unsigned char>(content[3])) +
               " status " + std::to_string(static_cast<unsigned char>(content[4]));
      else if (type == kUnknownType) line = "unknown-type " + std::to_string(static_cast<unsigned char>(content[0]));
      else if (type == kGetValuesResult) {
        line = "values";
        std::size_t pair = 0;
        std::string_view n, v;
        while (DecodePair(content, pair, n, v)) line += " " + std::string(n) + "=" + std::string(v);
      } else {
        line = "type " + std::to_string(type);
      }
      out += line + "\n";
    }
    if (closed) out += "closed\n";
    return out;
  }

  std::string Logged() {
    char block[4096];
    ssize_t got = read(log_[0], block, sizeof block);
    return got > 0 ? std::string(block, static_cast<std::size_t>(got)) : "";
  }

  static bool Store(void* context, const char* data, std::size_t size) {
    static_cast<std::string*>(context)->append(data, size);
    return true;
  }

  // One request served as a worker serves it: its parameter N and its body
  // given back in its response.
  BodyRead Serve(const char* response_tail = "") {
    // EXPECT and not ASSERT, since gtest's ASSERT needs a function returning void. A request that
    // goes away during its body gets no Write and no Finish here.
    EXPECT_EQ(connection_.NextRequest(-1), Waited::kRequest);
    std::string body;
    BodyRead read = connection_.ReadBody(Store, &body);
    if (read == BodyRead::kGone) return read;
    const char* n = connection_.Param("N");
    std::string text = std::string("N=") + (n ? n : "-") + " body=" + body + response_tail;
    connection_.Write(kStdout, text.data(), text.size());
    connection_.Finish(0);
    return read;
  }

  std::string stdout_, stderr_;  // all of each stream received
  std::string taken_;            // bytes read by Take() not yet parsed
  int log_[2] = {-1, -1};
  int client_ = -1;
  // Declared before connection_, which is built from it. A test changes max_body afterwards and
  // counts on the connection seeing that.
  ConnectionSettings settings_;
  Connection connection_{settings_};
};

// The small response waits in the connection until Finish, hence the single send. Without
// kKeepConnection, Finish also closes the connection.
TEST_F(FcgiConnection, ARequestAnsweredAndTheConnectionClosed) {
  Send(Request(1, {{"N", "1"}, {"SCRIPT_NAME", "/a.rexx"}}, "a=1"));
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(Received(), "stdout 1 N=1 body=a=1\nstdout 1 end\nend 1 app 0 status 0\nclosed\n");
  EXPECT_EQ(Fake::sends, 1) << "the response, its end and END_REQUEST in one call";
}

// An entry is NAME=value ended by a zero byte, so a name that is empty or holds '=' or a zero byte
// is left out; "B=C" would otherwise read as B with the value "C=y". A value stops at its zero
// byte. Both A's stay listed, and Param finds the first.
TEST_F(FcgiConnection, TheParametersAsAnEnvironment) {
  Send(Request(1, {{"A", "1"}, {"", "x"}, {"B=C", "y"}, {std::string("Z\0Z", 3), "z"},
                   {"V", std::string("v\0w", 3)}, {"A", "2"}}, ""));
  ASSERT_EQ(connection_.NextRequest(-1), Waited::kRequest);
  std::vector<std::string> entries;
  for (char** entry = connection_.params(); *entry; ++entry) entries.emplace_back(*entry);
  EXPECT_EQ(entries, (std::vector<std::string>{"A=1", "V=v", "A=2"}));
  EXPECT_STREQ(connection_.Param("A"), "1");
  EXPECT_EQ(connection_.Param("B"), nullptr);
}

// The requests are all in the socket before the first read, so bytes read beyond one request must
// be kept for the next. Id 1 is used again once its first request has ended.
TEST_F(FcgiConnection, PipelinedRequestsAnsweredInOrder) {
  Send(Request(1, {{"N", "1"}}, "one", kKeepConnection) + Request(2, {{"N", "2"}}, "two", kKeepConnection) +
       Request(1, {{"N", "3"}}, "three"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(Received(),
            "stdout 1 N=1 body=one\nstdout 1 end\nend 1 app 0 status 0\n"
            "stdout 2 N=2 body=two\nstdout 2 end\nend 2 app 0 status 0\n"
            "stdout 1 N=3 body=three\nstdout 1 end\nend 1 app 0 status 0\nclosed\n");
}

TEST_F(FcgiConnection, GetValuesAnsweredAtOnceEvenBetweenRequests) {
  Send(Record(kGetValues, 0, Encode({{"FCGI_MAX_CONNS", ""}, {"FCGI_MAX_REQS", ""}, {"FCGI_MPXS_CONNS", ""}})));
  std::string before_the_request;
  // Runs when the connection first waits, with the query read but no request there yet; the answer
  // must have gone out by then. The 4s come from max_connections in SetUp.
  Fake::on_wait = [&] {
    before_the_request = Received();
    Send(Request(1, {{"N", "1"}}, ""));
    Fake::on_wait = nullptr;
  };
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(before_the_request, "values FCGI_MAX_CONNS=4 FCGI_MAX_REQS=4 FCGI_MPXS_CONNS=0\n");
  EXPECT_EQ(Received(), "stdout 1 N=1 body=\nstdout 1 end\nend 1 app 0 status 0\nclosed\n");
}

// Role 9 is refused with protocol status 3, and the parameters and the body "gone" sent with it
// are skipped. The same NextRequest answers the record of type 30 and goes on to request 1.
TEST_F(FcgiConnection, AnUnknownRoleIsAnsweredAndTheConnectionKept) {
  Send(Begin(1, 9, kKeepConnection) + Stream(kParams, 1, Encode({{"N", "x"}})) + Stream(kStdin, 1, "gone") +
       Record(30, 0, "") + Request(1, {{"N", "1"}}, "kept"));
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(Received(),
            "end 1 app 0 status 3\nunknown-type 30\nstdout 1 N=1 body=kept\nstdout 1 end\nend 1 app 0 status 0\n"
            "closed\n");
}

TEST_F(FcgiConnection, AnUnknownRoleWithoutKeepClosesAfterItsAnswer) {
  Send(Begin(1, kAuthorizer) + Stream(kParams, 1, ""));
  EXPECT_EQ(connection_.NextRequest(-1), Waited::kFailed);  // no listener to take another from
  EXPECT_EQ(Received(), "end 1 app 0 status 3\nclosed\n");
}

// Request 2 begins among the parameters of request 1, and request 3 within its body. Each is
// refused with status 1 before request 1 is answered. Records are told apart by id, so "evil"
// stays out and the body is "first " and "body" joined.
TEST_F(FcgiConnection, ASecondRequestOnABusyConnectionIsRefusedAndTheFirstKeepsItsBody) {
  Send(Begin(1) + Record(kParams, 1, Encode({{"N", "1"}})) + Begin(2) + Stream(kParams, 2, Encode({{"N", "2"}})) +
       Record(kParams, 1, "") + Stream(kStdin, 2, "evil") + Record(kStdin, 1, "first ") + Begin(3) +
       Stream(kStdin, 1, "body"));
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(Received(),
            "end 2 app 0 status 1\nend 3 app 0 status 1\nstdout 1 N=1 body=first body\nstdout 1 end\n"
            "end 1 app 0 status 0\nclosed\n");
}

// Padding has to be skipped even after a record without content, or its bytes would be read as the
// next header. 255 is the most that the header's one byte can hold.
TEST_F(FcgiConnection, PaddingOnTheBeginAndClosingRecordsLosesNothing) {
  Send(Begin(1, kResponder, kKeepConnection, 8) + Stream(kParams, 1, Encode({{"N", "1"}}), 8) +
       Stream(kStdin, 1, "body", 8) + Begin(2, kResponder, 0, 255) + Stream(kParams, 2, Encode({{"N", "2"}}), 255) +
       Stream(kStdin, 2, "more", 3));
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(Received(),
            "stdout 1 N=1 body=body\nstdout 1 end\nend 1 app 0 status 0\n"
            "stdout 2 N=2 body=more\nstdout 2 end\nend 2 app 0 status 0\nclosed\n");
}

TEST_F(FcgiConnection, ATricklingBodyIsCutAt408WithALogLine) {
  Send(Begin(1) + Stream(kParams, 1, Encode({{"N", "1"}, {"SCRIPT_FILENAME", "/srv/slow.rexx"}})));
  // Each wait brings one byte and takes 2 s, so the fifth reaches the limit of 10 s. The 152 bytes
  // in the log count whole records: 16 for the begin, 48 and 8 for the parameters and their end,
  // and five times 16 for a byte with its header and padding.
  Fake::on_wait = [&] {
    Send(Record(kStdin, 1, "x"));
    Fake::now += 2000;  // a byte every 2 s
  };
  EXPECT_EQ(connection_.NextRequest(-1), Waited::kRequest);
  std::string body;
  EXPECT_EQ(connection_.ReadBody(Store, &body), BodyRead::kGone);
  EXPECT_EQ(body, "xxxxx");
  EXPECT_EQ(Fake::now, 1000000 + 10000);
  EXPECT_EQ(Received(),
            "stdout 1 Status: 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "The request did not arrive in time.\n\nstdout 1 end\nend 1 app 0 status 0\nclosed\n");
  std::string log = Logged();
  EXPECT_NE(log.find("warning: /srv/slow.rexx: a request's body did not arrive in time (152 bytes in 10 s; "
                     "--body-timeout 10 gives 1 s more per 64 kB): answered 408 and the connection is closed\n"), std::string::npos)
      << log;
  connection_.Finish(0);  // nothing more: the request is gone
  EXPECT_EQ(Received(), "closed\n");
}

TEST_F(FcgiConnection, AnUploadAtANormalRateIsNotCut) {
  Send(Begin(1) + Stream(kParams, 1, Encode({{"N", "1"}})));
  std::string upload(2 << 20, 'u');
  std::size_t sent = 0;
  // Feeds one chunk a wait. At 1 s more per 64 kB, 2 MiB earn about 32 s on top of the 10, so the
  // 29 s this takes are within the limit, though well past the fixed 10 s.
  Fake::on_wait = [&] {
    if (sent < upload.size()) {
      std::size_t piece = std::min<std::size_t>(kMaxStreamChunk, upload.size() - sent);
      Send(Record(kStdin, 1, upload.substr(sent, piece)));
      sent += piece;
      if (sent == upload.size()) Send(Record(kStdin, 1, ""));
    }
    Fake::now += 900;  // 64 kB each 0.9 s: 70 kB/s, for 29 s
  };
  ASSERT_EQ(connection_.NextRequest(-1), Waited::kRequest);
  std::string body;
  EXPECT_EQ(connection_.ReadBody(Store, &body), BodyRead::kWhole);
  EXPECT_EQ(body, upload);
  EXPECT_GT(Fake::now - 1000000, 25000);
  EXPECT_EQ(Logged(), "");
}

// No client acts, so each wait moves the clock by a slice until the deadline passes. Between
// requests that is normal: it gives no 408 and no log line, unlike a timeout inside a request.
TEST_F(FcgiConnection, AnIdleKeptConnectionIsClosedQuietlyAtTheDeadline) {
  Send(Request(1, {{"N", "1"}}, "", kKeepConnection));
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(connection_.NextRequest(-1), Waited::kFailed);
  EXPECT_EQ(Received(), "stdout 1 N=1 body=\nstdout 1 end\nend 1 app 0 status 0\nclosed\n");
  EXPECT_EQ(Logged(), "");
}

TEST_F(FcgiConnection, AnIdleKeptConnectionMakesWayForOneWaitingOnTheListener) {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;  // an abstract name: nothing left on disk
  // The first byte of sun_path stays zero, which makes the name abstract on Linux. bind and
  // connect pass the whole structure's size, so the trailing zeros are part of the name and both
  // sizes must agree.
  std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "voq-fcgi-test-%d", getpid());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  Send(Request(1, {{"N", "1"}}, "", kKeepConnection));
  ASSERT_EQ(connection_.NextRequest(listener), Waited::kRequest);
  std::string body;
  connection_.ReadBody(Store, &body);
  connection_.Finish(0);
  int waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connect from the listener's queue and holds the request in the
  // socket, so one thread can play both sides.
  ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string request = Request(1, {{"N", "2"}}, "");
  ASSERT_EQ(write(waiting, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  long long before = Fake::now;
  EXPECT_EQ(connection_.NextRequest(listener), Waited::kRequest);
  EXPECT_STREQ(connection_.Param("N"), "2");
  EXPECT_EQ(Fake::now - before, kWaitSliceMs) << "let go after one idle slice";
  EXPECT_EQ(Received(), "stdout 1 end\nend 1 app 0 status 0\nclosed\n");
  connection_.Close();
  close(waiting);
  close(listener);
}

// The parameters lack their empty closing record, so NextRequest itself answers 408 and the worker
// gets no request.
TEST_F(FcgiConnection, ParametersThatNeverEndAreCutToo) {
  Send(Begin(1) + Record(kParams, 1, Encode({{"N", "1"}})));
  EXPECT_EQ(connection_.NextRequest(-1), Waited::kFailed);
  EXPECT_EQ(Received(),
            "stdout 1 Status: 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "The request did not arrive in time.\n\nstdout 1 end\nend 1 app 0 status 0\nclosed\n");
  EXPECT_NE(Logged().find("a request's parameters did not arrive in time ("), std::string::npos);
}

// Only 10 of the 100000 bytes reach Store, and the response is still written. The rest must be
// read and dropped, since request 2 comes after it on the same connection.
TEST_F(FcgiConnection, ABodyOverTheBoundIsCutAndTheRestDropped) {
  settings_.max_body = 10;
  Send(Request(1, {{"N", "1"}}, std::string(100000, 'b'), kKeepConnection) + Request(2, {{"N", "2"}}, "small"));
  EXPECT_EQ(Serve(), BodyRead::kCut);
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(Received(),
            "stdout 1 N=1 body=bbbbbbbbbb\nstdout 1 end\nend 1 app 0 status 0\n"
            "stdout 2 N=2 body=small\nstdout 2 end\nend 2 app 0 status 0\nclosed\n");
}

TEST_F(FcgiConnection, AnAbortEndsTheRequest) {
  Send(Begin(1, kResponder, kKeepConnection) + Stream(kParams, 1, "") + Record(kStdin, 1, "part") +
       Record(kAbortRequest, 1, "") + Request(2, {{"N", "2"}}, "next"));
  ASSERT_EQ(connection_.NextRequest(-1), Waited::kRequest);
  std::string body;
  // The abort comes before the body's end. The connection sends END_REQUEST itself, so no Finish
  // is called, and being kept it goes on to request 2.
  EXPECT_EQ(connection_.ReadBody(Store, &body), BodyRead::kGone);
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(Received(), "end 1 app 0 status 0\nstdout 2 N=2 body=next\nstdout 2 end\nend 2 app 0 status 0\nclosed\n");
}

// The body starts before the empty record that ends the parameters. The client gets no answer, not
// even END_REQUEST; the reason goes to the log.
TEST_F(FcgiConnection, ABrokenStreamClosesTheConnectionWithALogLine) {
  Send(Begin(1) + Record(kStdin, 1, "too soon"));
  EXPECT_EQ(connection_.NextRequest(-1), Waited::kFailed);
  EXPECT_EQ(Received(), "closed\n");
  EXPECT_NE(Logged().find("a FastCGI connection was closed: the body came before the parameters' end"),
            std::string::npos);
}

TEST_F(FcgiConnection, LargeAndSmallWritesInFewSends) {
  Send(Request(1, {{"N", "1"}}, ""));
  ASSERT_EQ(connection_.NextRequest(-1), Waited::kRequest);
  std::string body;
  ASSERT_EQ(connection_.ReadBody(Store, &body), BodyRead::kWhole);
  std::string large(200000, 'L');
  int before = Fake::sends;
  // The two short writes wait in the connection; the large one takes them along in its call, in
  // the order written. Finish sends the closing records, one for stderr too since it was used.
  connection_.Write(kStdout, "Content-Type: text/plain\r\n\r\n", 28);
  connection_.Write(kStderr, "a warning\n", 10);
  connection_.Write(kStdout, large.data(), large.size());
  EXPECT_EQ(Fake::sends - before, 1) << "what waited and 200 kB in one call";
  connection_.Finish(0);
  EXPECT_EQ(Fake::sends - before, 2);
  EXPECT_EQ(Received(), "stdout 1 Content-Type: text/plain\r\n\r\n\nstderr 1 a warning\n\nstdout 1 " + large +
                            "\nstdout 1 end\nstderr 1 end\nend 1 app 0 status 0\nclosed\n");
}

// The two streams may mix in any order, so each is checked by itself and only the closing records
// are compared as text. The relay is joined before Finish, or its writes could come after the end
// of stdout.
TEST_F(FcgiConnection, WritesFromARelayThreadWhileTheMainThreadWaits) {
  Send(Request(1, {{"N", "1"}}, ""));
  ASSERT_EQ(connection_.NextRequest(-1), Waited::kRequest);
  std::string body;
  ASSERT_EQ(connection_.ReadBody(Store, &body), BodyRead::kWhole);
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += std::to_string(i) + ",";
  std::thread relay([&] {
    for (int i = 0; i < 200; ++i) {
      std::string piece = std::to_string(i) + ",";
      connection_.Write(kStdout, piece.data(), piece.size());
    }
  });
  std::string errors = "from the main thread\n";
  connection_.Write(kStderr, errors.data(), errors.size());
  relay.join();
  connection_.Finish(0);
  std::string answer = Received();
  EXPECT_EQ(stdout_, expected);
  EXPECT_EQ(stderr_, errors);
  std::string tail = "stdout 1 end\nstderr 1 end\nend 1 app 0 status 0\nclosed\n";
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
}

TEST_F(FcgiConnection, AGoneServerMakesWritesFail) {
  Send(Request(1, {{"N", "1"}}, ""));
  ASSERT_EQ(connection_.NextRequest(-1), Waited::kRequest);
  std::string body;
  ASSERT_EQ(connection_.ReadBody(Store, &body), BodyRead::kWhole);
  close(client_);
  client_ = -1;
  std::string large(100000, 'x');
  EXPECT_FALSE(connection_.Write(kStdout, large.data(), large.size()));
  // One byte would otherwise just wait in the connection; it fails at once because the write
  // before it found the server gone.
  EXPECT_FALSE(connection_.Write(kStdout, "x", 1));
  connection_.Finish(0);
  EXPECT_FALSE(connection_.active());
}

TEST_F(FcgiConnection, ASignalWhileIdleReturnsAndTheConnectionStays) {
  // The first read that waits is interrupted.
  socket_ops().receive = [](int fd, void* buffer, std::size_t size, bool wait) -> long {
    // Reads that do not wait go through, so the first waiting one fails, whatever its number. The
    // usual fake is put back at that point, so this happens once.
    if (!wait) return Fake::Receive(fd, buffer, size, wait);
    socket_ops().receive = Fake::Receive;
    errno = EINTR;
    return -1;
  };
  EXPECT_EQ(connection_.NextRequest(-1), Waited::kInterrupted);
  EXPECT_GE(connection_.fd(), 0);
  Send(Request(1, {{"N", "1"}}, "after"));
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  EXPECT_EQ(Received(), "stdout 1 N=1 body=after\nstdout 1 end\nend 1 app 0 status 0\nclosed\n");
}

// --- Short reads and failing reads, swept.

const std::string& SweptRequests() {
  // Takes the reader through many cases: a query outside a request, a value of 300 bytes, whose
  // length needs four bytes instead of one, a body of 70000 bytes, more than the 65535 one record
  // holds, a refused role, and a last request that closes the connection.
  static const std::string input =
      Record(kGetValues, 0, Encode({{"FCGI_MPXS_CONNS", ""}})) +
      Request(1, {{"N", "1"}, {"LONG", std::string(300, 'l')}}, std::string(70000, 'b'), kKeepConnection) +
      Begin(2, 9, kKeepConnection) + Stream(kParams, 2, "") + Request(3, {{"N", "3"}}, "last");
  return input;
}

const std::string kSweptAnswer =
    "values FCGI_MPXS_CONNS=0\nstdout 1 N=1 body=" + std::string(70000, 'b') +
    "\nstdout 1 end\nend 1 app 0 status 0\nend 2 app 0 status 3\nstdout 3 N=3 body=last\nstdout 3 end\n"
    "end 3 app 0 status 0\nclosed\n";

TEST_F(FcgiConnection, ReadsOfAnySizeGiveTheSameAnswers) {
  // Sizes below 8 split the 8-byte record header, and 9 ends just past it.
  for (std::size_t piece : {1, 2, 3, 7, 8, 9, 4095, 65536}) {
    Open();
    Fake::piece = piece;
    // The client sends as the connection reads: all of it fits the socket.
    Send(SweptRequests());
    Serve();
    Serve();
    ASSERT_EQ(Received(), kSweptAnswer) << "reads of " << piece;
  }
}

TEST_F(FcgiConnection, EachReadInterruptedInTurnGivesTheSameAnswers) {
  // Each round fails its nth read, until a round needs fewer than nth reads: by then each read has
  // had its turn. The bound of 1000 stops a loop that would not end.
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 1000);
    Open();
    Fake::piece = 4096;
    Fake::reads = 0;
    Fake::failing_read = nth;
    Send(SweptRequests());
    // Interrupted while idle, the worker asks again, as it does after a signal.
    Waited waited;
    while ((waited = connection_.NextRequest(-1)) == Waited::kInterrupted) {}
    ASSERT_EQ(waited, Waited::kRequest);
    std::string body;
    // Within a body the caller does not ask again: ReadBody must go on by itself after an
    // interrupted read, unlike NextRequest, which returns.
    ASSERT_EQ(connection_.ReadBody(Store, &body), BodyRead::kWhole) << "read " << nth;
    connection_.Write(kStdout, ("N=1 body=" + body).data(), 9 + body.size());
    connection_.Finish(0);
    while ((waited = connection_.NextRequest(-1)) == Waited::kInterrupted) {}
    ASSERT_EQ(waited, Waited::kRequest);
    ASSERT_EQ(connection_.ReadBody(Store, &(body = "")), BodyRead::kWhole);
    connection_.Write(kStdout, ("N=3 body=" + body).data(), 9 + body.size());
    connection_.Finish(0);
    ASSERT_EQ(Received(), kSweptAnswer) << "read " << nth << " interrupted";
    if (Fake::reads < nth) break;
  }
}

TEST_F(FcgiConnection, EachReadFailingInTurnClosesTheConnectionAndNothingElse) {
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 1000);
    Open();
    Fake::piece = 4096;
    Fake::reads = 0;
    Fake::failing_read = nth;
    Fake::failing_errno = ECONNRESET;
    Send(SweptRequests());
    int served = 0;
    // The round stops at the first failure, wherever it falls. Whatever was answered before it,
    // the client must see the connection closed at the end.
    for (int i = 0; i < 2 && connection_.NextRequest(-1) == Waited::kRequest; ++i) {
      std::string body;
      if (connection_.ReadBody(Store, &body) == BodyRead::kGone) break;
      connection_.Write(kStdout, body.data(), body.size());
      connection_.Finish(0);
      ++served;
    }
    std::string answer = Received();
    EXPECT_EQ(answer.substr(answer.size() - 7), "closed\n") << "read " << nth;
    EXPECT_FALSE(connection_.active());
    if (Fake::reads < nth) {
      EXPECT_EQ(served, 2);
      break;
    }
  }
}

TEST_F(FcgiConnection, SendsOfAnySizeAndRefusedSendsGiveTheSameAnswers) {
  for (std::size_t piece : {1, 5, 8, 4096}) {
    for (int refused : {0, 2, 3}) {
      Open();
      Fake::send_piece = piece;
      Fake::refused_send = refused;
      // The client reads whenever the connection waits, so a full socket drains. Take only gathers
      // bytes, since a send of 1 or 5 bytes can end inside a record, which Received could not
      // parse.
      Fake::on_wait = [this] { Take(); };
      Send(SweptRequests());
      Serve();
      Serve();
      Fake::send_piece = 0;
      Fake::refused_send = 0;
      ASSERT_EQ(Received(), kSweptAnswer) << "sends of " << piece << ", every " << refused << " refused";
    }
  }
}

// The previous visitor on a kept connection: nothing of its request is the next one's.
TEST_F(FcgiConnection, NothingOfARequestReachesTheNextOnTheSameConnection) {
  // Both requests carry id 1, so the id cannot tell old data from new. The second has neither
  // parameters nor body, so anything found in it would be the first one's.
  Send(Request(1, {{"N", "1"}, {"SECRET", "card=4111"}}, "a=1", kKeepConnection) + Request(1, {}, ""));
  EXPECT_EQ(Serve(), BodyRead::kWhole);
  ASSERT_EQ(connection_.NextRequest(-1), Waited::kRequest);
  EXPECT_EQ(connection_.params()[0], nullptr);
  EXPECT_EQ(connection_.Param("SECRET"), nullptr);
  std::string body;
  EXPECT_EQ(connection_.ReadBody(Store, &body), BodyRead::kWhole);
  EXPECT_EQ(body, "");
  connection_.Finish(0);
  EXPECT_EQ(Received(), "stdout 1 N=1 body=a=1\nstdout 1 end\nend 1 app 0 status 0\nstdout 1 end\n"
                        "end 1 app 0 status 0\nclosed\n");
}

// --- Who may connect.

sockaddr_storage Peer(const char* text) {
  // inet_pton returns 1 only for a valid address of the family asked for. Text that is neither
  // IPv4 nor IPv6, such as "unix", stands for a peer on a Unix socket.
  sockaddr_storage peer{};
  if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(peer).sin_addr) == 1) {
    peer.ss_family = AF_INET;
  } else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(peer).sin6_addr) == 1) {
    peer.ss_family = AF_INET6;
  } else {
    peer.ss_family = AF_UNIX;
  }
  return peer;
}

TEST(FcgiAllowList, AdmitsOnlyItsAddresses) {
  AllowList allow;
  std::string message;
  ASSERT_TRUE(allow.Read({"127.0.0.1", "10.1.2.3", "::1"}, message));
  struct Row {
    const char* peer;
    bool admitted;
  };
  const Row rows[] = {
      {"127.0.0.1", true},         {"10.1.2.3", true},   {"127.0.0.2", false},       {"10.1.2.4", false},
      {"::ffff:127.0.0.1", true},  {"::1", true},        {"::ffff:127.0.0.2", false}, {"fe80::1", false},
      {"unix", true},
  };
  for (const Row& row : rows) EXPECT_EQ(allow.Admits(Peer(row.peer)), row.admitted) << row.peer;
  AllowList none;
  EXPECT_TRUE(none.Admits(Peer("192.0.2.1")));
  // Names are not looked up and prefixes such as /8 are not accepted; one bad entry fails the
  // whole Read. A list left empty, as above, admits any peer.
  EXPECT_FALSE(allow.Read({"127.0.0.1", "localhost"}, message));
  EXPECT_EQ(message, "--allow: 'localhost' is not an IPv4 or IPv6 address");
  EXPECT_FALSE(allow.Read({"127.0.0.1/8"}, message));
}

TEST(FcgiAllowList, AConnectionFromAnotherAddressIsClosedWithALogLine) {
  int log[2];
  ASSERT_EQ(pipe2(log, O_NONBLOCK), 0);
  SetLogDescriptor(log[1]);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // The port was left at 0, so the kernel chose one; the clients need it to connect.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ConnectionSettings settings;
  std::string message;
  ASSERT_TRUE(settings.allow.Read({"127.0.0.2"}, message));
  Connection connection(settings);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string request = Request(1, {}, "");
  ASSERT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // A refused peer gives kInterrupted, as a signal does, so the caller can ask again with the same
  // listener.
  EXPECT_EQ(connection.NextRequest(listener), Waited::kInterrupted);
  EXPECT_LT(connection.fd(), 0);
  char byte;
  EXPECT_LE(read(client, &byte, 1), 0) << "closed unanswered";
  char text[512] = {};
  EXPECT_GT(read(log[0], text, sizeof text - 1), 0);
  EXPECT_NE(std::string(text).find("a connection from 127.0.0.1 was closed: it is not an address of --allow"),
            std::string::npos)
      << text;
  close(client);
  // The same peer, allowed.
  ASSERT_TRUE(settings.allow.Read({"127.0.0.2", "127.0.0.1"}, message));
  // The connection was built before the list changed and must go by the new one.
  client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(connection.NextRequest(listener), Waited::kRequest);
  connection.Close();
  close(client);
  close(listener);
  SetLogDescriptor(2);
  close(log[0]);
  close(log[1]);
}

}  // namespace
}  // namespace voq::fcgi
