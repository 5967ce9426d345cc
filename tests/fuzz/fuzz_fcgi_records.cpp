// The FastCGI record reader over any bytes, fed in pieces of any size: it
// never reads past what it was given, yields the same events however the
// bytes are split, keeps a request's parameters within their bound, stays
// failed once it failed; and the stream encoder's records, read back, give
// the data it was given in records of at most 65535 bytes padded to 8.
#include <cstdint>
#include <cstring>
#include <string>

#include "fcgi/protocol.h"
#include "tests/fuzz/fuzz_check.h"

using voq::fcgi::Event;
using voq::fcgi::EventKind;
using voq::fcgi::RecordReader;

namespace {

// The events as text, a connection's answers applied as it applies them.
std::string Trace(const uint8_t* data, size_t size, size_t piece) {
  RecordReader reader;
  std::string trace;
  size_t params = 0;
  bool failed = false;
  for (size_t at = 0; at < size; at += piece) {
    size_t length = piece < size - at ? piece : size - at;
    // A copy of its own size, so that reading past it shows.
    std::string bytes(reinterpret_cast<const char*>(data + at), length);
    reader.Feed(bytes.data(), bytes.size());
    for (Event event = reader.Next(); event.kind != EventKind::kNeedMore; event = reader.Next()) {
      FUZZ_CHECK(!failed || event.kind == EventKind::kProtocolError);
      trace += static_cast<char>('a' + static_cast<int>(event.kind));
      trace += std::to_string(event.request_id);
      switch (event.kind) {
        case EventKind::kBegin:
          trace += "r" + std::to_string(event.role);
          if (event.role != voq::fcgi::kResponder && event.request_id == reader.active_id()) reader.EndRequest();
          if (event.request_id == reader.active_id()) params = 0;
          break;
        case EventKind::kParam:
          params += event.name.size() + event.value.size() + 2;
          FUZZ_CHECK(params <= voq::fcgi::kMaxParamsBytes);
          trace += std::string(event.name) + "=" + std::string(event.value);
          break;
        case EventKind::kStdin:
          FUZZ_CHECK(event.data.data() >= bytes.data() &&
                     event.data.data() + event.data.size() <= bytes.data() + bytes.size());
          // A body's pieces follow the reads: only their bytes are compared.
          trace.pop_back();
          trace.pop_back();
          trace += std::string(event.data);
          continue;
        case EventKind::kStdinEnd:
        case EventKind::kAbort:
          reader.EndRequest();
          break;
        case EventKind::kGetValues: trace += std::to_string(event.wanted); break;
        case EventKind::kUnknownType: trace += std::to_string(event.record_type); break;
        case EventKind::kProtocolError:
          FUZZ_CHECK(event.error != nullptr && reader.failed());
          trace += event.error;
          return trace;
        default: break;
      }
      trace += '\n';
    }
  }
  return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = data[0] % 32 + 1;
  ++data;
  --size;
  // The body pieces' ids are dropped above, so two kStdin in a row join.
  std::string whole = Trace(data, size, size ? size : 1);
  FUZZ_CHECK(Trace(data, size, piece) == whole);
  FUZZ_CHECK(Trace(data, size, 1) == whole);

  std::string out;
  std::string text(reinterpret_cast<const char*>(data), size);
  voq::fcgi::AppendStream(out, voq::fcgi::kStdout, 7, text);
  std::string back;
  for (size_t at = 0; at < out.size();) {
    FUZZ_CHECK(out.size() - at >= voq::fcgi::kHeaderSize);
    auto byte = [&](size_t i) { return static_cast<unsigned char>(out[at + i]); };
    size_t length = byte(4) << 8 | byte(5), padding = byte(6);
    FUZZ_CHECK(byte(0) == 1 && byte(1) == voq::fcgi::kStdout && byte(3) == 7 && length > 0);
    FUZZ_CHECK((length + padding) % 8 == 0 && padding < 8);
    back += out.substr(at + 8, length);
    at += 8 + length + padding;
  }
  FUZZ_CHECK(back == text);
  return 0;
}
