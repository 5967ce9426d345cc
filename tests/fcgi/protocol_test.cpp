#include "fcgi/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fcgi/fcgi_records.h"

namespace voq::fcgi {
namespace {

using testing::Begin;
using testing::Encode;
using testing::Length;
using testing::Record;
using testing::Request;
using testing::Stream;

// The events of `input` fed in pieces of `piece` bytes (0: whole), one line
// each, a body's pieces joined; the reader's requests end as a connection
// ends them: an unknown role, an abort and a body's end answer the request.
std::string Trace(const std::string& input, std::size_t piece = 0, std::size_t split_at = 0) {
  RecordReader reader;
  std::string trace, body;
  std::vector<std::string> pieces;
  if (split_at > 0) {
    pieces = {input.substr(0, split_at), input.substr(split_at)};
  } else {
    for (std::size_t at = 0; at < input.size(); at += piece ? piece : input.size())
      pieces.push_back(input.substr(at, piece ? piece : input.size()));
  }
  auto line = [&](const std::string& text) {
    if (!body.empty()) trace += "stdin " + body + "\n";
    body.clear();
    trace += text + "\n";
  };
  for (const std::string& bytes : pieces) {
    reader.Feed(bytes.data(), bytes.size());
    for (Event event = reader.Next(); event.kind != EventKind::kNeedMore; event = reader.Next()) {
      std::string id = std::to_string(event.request_id);
      switch (event.kind) {
        case EventKind::kBegin:
          line("begin " + id + " role " + std::to_string(event.role) + (event.keep_connection ? " keep" : "") +
               (event.request_id != reader.active_id() ? " busy" : ""));
          if (event.role != kResponder && event.request_id == reader.active_id()) reader.EndRequest();
          break;
        case EventKind::kParam:
          line(std::string(event.name) + "=" + std::string(event.value));
          break;
        case EventKind::kParamsEnd: line("params-end " + id); break;
        case EventKind::kStdin: body += std::string(event.data); break;
        case EventKind::kStdinEnd:
          line("stdin-end " + id);
          reader.EndRequest();
          break;
        case EventKind::kAbort:
          line("abort " + id);
          reader.EndRequest();
          break;
        case EventKind::kGetValues: line("get-values " + std::to_string(event.wanted)); break;
        case EventKind::kUnknownType: line("unknown-type " + std::to_string(event.record_type)); break;
        case EventKind::kProtocolError:
          line(std::string("error: ") + event.error);
          return trace;
        case EventKind::kNeedMore: break;
      }
    }
  }
  if (!body.empty()) trace += "stdin " + body + "\n";
  return trace;
}

struct Case {
  const char* name;
  std::string input;
  std::string events;
};

const std::string kLongName(200, 'N');
const std::string kLongValue(300, 'v');

// The records as servers send them and as peers' tests write them by hand.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"the protocol's own responder example",
       Begin(1) + Record(kParams, 1, "\013\002SERVER_PORT80\013\016SERVER_ADDR199.170.183.42") +
           Record(kParams, 1, "") + Record(kStdin, 1, "quantity=100&item=3047936") + Record(kStdin, 1, ""),
       "begin 1 role 1\nSERVER_PORT=80\nSERVER_ADDR=199.170.183.42\nparams-end 1\n"
       "stdin quantity=100&item=3047936\nstdin-end 1\n"},
      {"parameters in several records, a pair split across two",
       Begin(1) + Record(kParams, 1, "\016\003REQUEST_METHODG") + Record(kParams, 1, "ET\017\010SERVER_PROTOCOLHTTP/1.1") +
           Record(kParams, 1, "") + Record(kStdin, 1, "0123456789abcdef") + Record(kStdin, 1, ""),
       "begin 1 role 1\nREQUEST_METHOD=GET\nSERVER_PROTOCOL=HTTP/1.1\nparams-end 1\nstdin 0123456789abcdef\n"
       "stdin-end 1\n"},
      {"four-byte lengths, and a short length written long",
       Begin(1) + Stream(kParams, 1, Length(200) + Length(300) + kLongName + kLongValue +
                                         Length(1, true) + Length(1) + "AB") + Stream(kStdin, 1, ""),
       "begin 1 role 1\n" + kLongName + "=" + kLongValue + "\nA=B\nparams-end 1\nstdin-end 1\n"},
      {"padding on the begin record",
       Begin(1, kResponder, 0, 8) + Stream(kParams, 1, Encode({{"SCRIPT_NAME", "/a"}})) + Stream(kStdin, 1, "x=1"),
       "begin 1 role 1\nSCRIPT_NAME=/a\nparams-end 1\nstdin x=1\nstdin-end 1\n"},
      {"padding on the empty closing parameters record",
       Begin(1) + Stream(kParams, 1, Encode({{"SCRIPT_NAME", "/a"}}), 7) + Stream(kStdin, 1, "x=1", 255),
       "begin 1 role 1\nSCRIPT_NAME=/a\nparams-end 1\nstdin x=1\nstdin-end 1\n"},
      {"padding on every record, and more than a record needs",
       Record(kBeginRequest, 1, std::string("\0\1\1\0\0\0\0\0", 8), 200) +
           Record(kParams, 1, Encode({{"A", "1"}}), 255) + Record(kParams, 1, "", 1) +
           Record(kStdin, 1, "body", 9) + Record(kStdin, 1, "", 3),
       "begin 1 role 1 keep\nA=1\nparams-end 1\nstdin body\nstdin-end 1\n"},
      {"GET_VALUES: the names known, one unknown left out",
       Record(kGetValues, 0, Encode({{"FCGI_MAX_CONNS", ""}, {"FCGI_MPXS_CONNS", ""}, {"X_OTHER", ""}})) +
           Record(kGetValues, 0, Encode({{"FCGI_MAX_REQS", ""}})),
       "get-values 5\nget-values 2\n"},
      {"GET_VALUES between a request's records",
       Begin(1) + Record(kGetValues, 0, Encode({{"FCGI_MAX_REQS", ""}})) + Stream(kParams, 1, "") +
           Stream(kStdin, 1, ""),
       "begin 1 role 1\nget-values 2\nparams-end 1\nstdin-end 1\n"},
      {"record types a responder does not take",
       Record(20, 0, "abc") + Record(kEndRequest, 1, std::string(8, '\0')) + Record(kStdout, 1, "x") +
           Record(kGetValues, 1, "") + Record(kData, 1, "filter data"),
       "unknown-type 20\nunknown-type 3\nunknown-type 6\nunknown-type 9\n"},
      {"an unknown role, the connection kept for the next request",
       Begin(1, 9, kKeepConnection) + Stream(kParams, 1, Encode({{"A", "1"}})) + Stream(kStdin, 1, "gone") +
           Request(1, {{"B", "2"}}, "kept"),
       "begin 1 role 9 keep\nbegin 1 role 1\nB=2\nparams-end 1\nstdin kept\nstdin-end 1\n"},
      {"a second request begun on a busy connection touches nothing of the first",
       Begin(1) + Record(kParams, 1, Encode({{"A", "1"}})) + Begin(2) + Stream(kParams, 2, Encode({{"EVIL", "1"}})) +
           Record(kParams, 1, "") + Stream(kStdin, 2, "evil body") + Record(kAbortRequest, 2, "") +
           Stream(kStdin, 1, "first body"),
       "begin 1 role 1\nA=1\nbegin 2 role 1 busy\nparams-end 1\nstdin first body\nstdin-end 1\n"},
      {"two requests pipelined on a kept connection",
       Request(1, {{"N", "1"}}, "one", kKeepConnection) + Request(1, {{"N", "2"}}, "two") + Request(3, {}, ""),
       "begin 1 role 1 keep\nN=1\nparams-end 1\nstdin one\nstdin-end 1\nbegin 1 role 1\nN=2\nparams-end 1\n"
       "stdin two\nstdin-end 1\nbegin 3 role 1\nparams-end 3\nstdin-end 3\n"},
      {"an abort during the body",
       Begin(1) + Stream(kParams, 1, "") + Record(kStdin, 1, "part") + Record(kAbortRequest, 1, "") +
           Record(kStdin, 1, "after"),
       "begin 1 role 1\nparams-end 1\nstdin part\nabort 1\n"},
      {"an empty pair's name and value", Begin(1) + Stream(kParams, 1, std::string("\0\0", 2)) + Stream(kStdin, 1, ""),
       "begin 1 role 1\n=\nparams-end 1\nstdin-end 1\n"},
      // Broken streams: an error, and nothing read past it.
      {"a record of version 2", Record(kBeginRequest, 1, std::string(8, '\0'), 0, 2) + Request(2, {}, ""),
       "error: a record's version is not 1\n"},
      {"a begin record of 7 bytes", Record(kBeginRequest, 1, std::string(7, '\1')),
       "error: a request's begin record is not 8 bytes long\n"},
      {"a begin record of id 0", Begin(0), "error: a request began with id 0, which is the connection's own\n"},
      {"a request begun twice", Begin(1) + Begin(1), "begin 1 role 1\nerror: a request began twice\n"},
      {"parameters after their end", Begin(1) + Stream(kParams, 1, "") + Record(kParams, 1, Encode({{"A", "1"}})),
       "begin 1 role 1\nparams-end 1\nerror: parameters came after their end\n"},
      {"a body before the parameters' end", Begin(1) + Record(kStdin, 1, "x"),
       "begin 1 role 1\nerror: the body came before the parameters' end\n"},
      {"a pair cut short by the parameters' end", Begin(1) + Record(kParams, 1, "\005\005ABC") + Record(kParams, 1, ""),
       "begin 1 role 1\nerror: a parameter was cut short by the parameters' end\n"},
      {"a four-byte length of 2 GB", Begin(1) + Record(kParams, 1, "\xff\xff\xff\xff\001AB") + Record(kParams, 1, ""),
       "begin 1 role 1\nerror: a parameter was cut short by the parameters' end\n"},
      {"GET_VALUES with a name cut short", Record(kGetValues, 0, "\020\000FCGI"),
       "error: a GET_VALUES record's names are cut short\n"},
  };
  return cases;
}

TEST(FcgiRecords, EachCaseGivesItsEvents) {
  for (const Case& c : Cases()) EXPECT_EQ(Trace(c.input), c.events) << c.name;
}

// Servers write records in pieces of any size: every place a connection's
// read may end gives the same events, byte by byte and in two pieces.
TEST(FcgiRecords, EverySplitGivesTheSameEvents) {
  for (const Case& c : Cases()) {
    for (std::size_t piece = 1; piece <= 17; ++piece) ASSERT_EQ(Trace(c.input, piece), c.events) << c.name << ", pieces of " << piece;
    for (std::size_t at = 1; at < c.input.size(); ++at) ASSERT_EQ(Trace(c.input, 0, at), c.events) << c.name << ", split at " << at;
  }
}

TEST(FcgiRecords, ParametersAreBoundedAt1Mb) {
  // 1 MB of parameters in records of 65528 bytes: taken whole; one byte more is not.
  std::string value(kMaxParamsBytes - 11, 'v');
  std::string pairs = Length(3) + Length(value.size()) + "BIG" + value + std::string("\001\000Z", 3);
  ASSERT_EQ(pairs.size(), kMaxParamsBytes);
  std::string input = Begin(1);
  for (std::size_t at = 0; at < pairs.size(); at += kMaxStreamChunk)
    input += Record(kParams, 1, pairs.substr(at, kMaxStreamChunk));
  std::string whole = input + Record(kParams, 1, "");
  EXPECT_EQ(Trace(whole), "begin 1 role 1\nBIG=" + value + "\nZ=\nparams-end 1\n");
  std::string over = input + Record(kParams, 1, "x") + Record(kParams, 1, "");
  EXPECT_EQ(Trace(over), "begin 1 role 1\nBIG=" + value + "\nZ=\nerror: the parameters are over 1 MB\n");
}

TEST(FcgiRecords, AnErrorStaysAndNothingIsReadPastIt) {
  RecordReader reader;
  std::string input = Record(kParams, 1, "", 0, 0) + Request(1, {}, "");
  reader.Feed(input.data(), input.size());
  EXPECT_EQ(reader.Next().kind, EventKind::kProtocolError);
  EXPECT_TRUE(reader.failed());
  reader.Feed(input.data(), input.size());
  EXPECT_EQ(reader.Next().kind, EventKind::kProtocolError);
}

TEST(FcgiRecords, DecodesPairsOfEitherLengthForm) {
  struct Row {
    std::string text;
    bool whole;
    std::string name, value;
  };
  const Row rows[] = {
      {"\001\002abc", true, "a", "bc"},
      {Length(1, true) + Length(0, true) + "a", true, "a", ""},
      {"\001\002ab", false, "", ""},
      {std::string("\x80\x00\x00", 3), false, "", ""},
      {std::string("\x80\x00\x00\x01\x01" "ab", 7), true, "a", "b"},
      {"\x7f", false, "", ""},
      {"", false, "", ""},
  };
  for (const Row& row : rows) {
    std::size_t at = 0;
    std::string_view name, value;
    EXPECT_EQ(DecodePair(row.text, at, name, value), row.whole) << row.text;
    if (row.whole) {
      EXPECT_EQ(name, row.name);
      EXPECT_EQ(value, row.value);
      EXPECT_EQ(at, row.text.size());
    } else {
      EXPECT_EQ(at, 0u);
    }
  }
}

// --- The encoders.

// The records of `bytes` as "type id length padding", one a line.
std::string Headers(const std::string& bytes) {
  std::string out;
  for (std::size_t at = 0; at + kHeaderSize <= bytes.size();) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    std::size_t length = byte(4) << 8 | byte(5), padding = byte(6);
    out += std::to_string(byte(1)) + " " + std::to_string(byte(2) << 8 | byte(3)) + " " + std::to_string(length) +
           " " + std::to_string(padding) + "\n";
    at += kHeaderSize + length + padding;
  }
  return out;
}

TEST(FcgiEncoders, StreamsInRecordsOfAtMost65535PaddedTo8) {
  std::string out;
  AppendStream(out, kStdout, 1, std::string(10, 'a'));
  AppendStream(out, kStderr, 2, std::string(70000, 'b'));
  AppendStream(out, kStdout, 1, "");
  AppendEndStream(out, kStdout, 1);
  EXPECT_EQ(Headers(out), "6 1 10 6\n7 2 65528 0\n7 2 4472 0\n6 1 0 0\n");
  EXPECT_EQ(out.size() % 8, 0u);
  EXPECT_EQ(out.substr(8, 16), std::string(10, 'a') + std::string(6, '\0'));
}

TEST(FcgiEncoders, EndRequestUnknownTypeAndGetValuesResult) {
  std::string out;
  AppendEndRequest(out, 0x0102, 0x01020304, kUnknownRole);
  EXPECT_EQ(out, std::string("\1\3\1\2\0\10\0\0\1\2\3\4\3\0\0\0", 16));
  out.clear();
  AppendUnknownType(out, 20);
  EXPECT_EQ(out, std::string("\1\13\0\0\0\10\0\0\24\0\0\0\0\0\0\0", 16));
  out.clear();
  AppendGetValuesResult(out, kMaxConns | kMaxReqs | kMpxsConns, 4, 4, false);
  std::string pairs = Encode({{"FCGI_MAX_CONNS", "4"}, {"FCGI_MAX_REQS", "4"}, {"FCGI_MPXS_CONNS", "0"}});
  EXPECT_EQ(Headers(out), "10 0 " + std::to_string(pairs.size()) + " " + std::to_string(PaddingFor(pairs.size())) + "\n");
  EXPECT_EQ(out.substr(8, pairs.size()), pairs);
  EXPECT_EQ(out.substr(8 + pairs.size()), std::string(PaddingFor(pairs.size()), '\0'));
  out.clear();
  AppendGetValuesResult(out, 0, 4, 4, false);
  EXPECT_EQ(out, std::string("\1\12\0\0\0\0\0\0", 8));
}

}  // namespace
}  // namespace voq::fcgi
