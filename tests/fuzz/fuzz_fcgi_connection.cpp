// A worker's FastCGI connection over any bytes a client sends and then
// closes its sending side: every request it yields has well-formed
// parameters and is answered, everything it sends back is a record a
// responder may send (version 1, padded to 8), and it ends closed, whatever
// came.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fcgi/connection.h"
#include "fcgi/log.h"
#include "tests/fuzz/fuzz_check.h"

using voq::fcgi::BodyRead;
using voq::fcgi::Connection;
using voq::fcgi::ConnectionSettings;
using voq::fcgi::Waited;

namespace {

bool Count(void* context, const char* data, size_t size) {
  *static_cast<size_t*>(context) += size;
  return size > 0 && data != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  static int null_log = [] {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    voq::fcgi::SetLogDescriptor(fd);
    return fd;
  }();
  (void)null_log;
  ConnectionSettings settings;
  settings.max_body = data[0] * 16;  // sometimes cut, sometimes whole
  settings.write_timeout = 1;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // All of it is there, then the client's end: no read ever waits.
  size_t at = 1;
  while (at < size) {
    ssize_t wrote = write(pair[1], data + at, size - at);
    if (wrote <= 0) break;
    at += static_cast<size_t>(wrote);
  }
  shutdown(pair[1], SHUT_WR);
  int answered = 0;
  {
    Connection connection(settings);
    connection.Adopt(pair[0]);
    while (connection.NextRequest(-1) == Waited::kRequest) {
      for (char** entry = connection.params(); *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        FUZZ_CHECK(equals != nullptr && equals != *entry);
      }
      size_t body = 0;
      BodyRead read = connection.ReadBody(Count, &body);
      FUZZ_CHECK(body <= settings.max_body);
      if (read == BodyRead::kGone) continue;
      connection.Write(voq::fcgi::kStdout, "Status: 200\r\n\r\nok", 17);
      connection.Finish(0);
      ++answered;
    }
    FUZZ_CHECK(connection.fd() < 0 && !connection.active());
  }
  // What came back: records a responder sends, each whole.
  std::string back;
  char block[65536];
  for (ssize_t got; (got = read(pair[1], block, sizeof block)) > 0;) back.append(block, static_cast<size_t>(got));
  int ends = 0;
  for (size_t i = 0; i < back.size();) {
    FUZZ_CHECK(back.size() - i >= 8);
    auto byte = [&](size_t k) { return static_cast<unsigned char>(back[i + k]); };
    size_t length = byte(4) << 8 | byte(5), padding = byte(6);
    FUZZ_CHECK(byte(0) == 1 && (length + padding) % 8 == 0);
    FUZZ_CHECK(byte(1) == voq::fcgi::kStdout || byte(1) == voq::fcgi::kStderr || byte(1) == voq::fcgi::kEndRequest ||
               byte(1) == voq::fcgi::kGetValuesResult || byte(1) == voq::fcgi::kUnknownType);
    ends += byte(1) == voq::fcgi::kEndRequest;
    i += 8 + length + padding;
    FUZZ_CHECK(i <= back.size());
  }
  FUZZ_CHECK(ends >= answered);
  close(pair[1]);
  return 0;
}
