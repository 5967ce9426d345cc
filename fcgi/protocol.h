// The FastCGI record grammar, as a responder reads and writes it: a reader
// fed the connection's bytes in pieces of any size, which yields what they
// mean one event at a time, and the encoders of the records a responder
// sends. No system calls: the socket side is fcgi/connection.h.
//
// What a responder reads (every record: an 8-byte header, content, padding):
//
//   record     = version=1 type id:2 length:2 padding:1 reserved:1
//                content[length] padding-bytes[padding]
//   connection = *( management | request )
//   management = GET_VALUES(id 0, pairs with empty values)       -> kGetValues
//              | any other type the responder does not know      -> kUnknownType
//   request    = BEGIN_REQUEST(id, length 8: role:2 flags:1 5 reserved)  -> kBegin
//                *PARAMS(id, length > 0: pair bytes)             -> kParam ...
//                PARAMS(id, length 0)                            -> kParamsEnd
//                *STDIN(id, length > 0)                          -> kStdin ...
//                STDIN(id, length 0)                             -> kStdinEnd
//              with ABORT_REQUEST(id) anywhere after the begin   -> kAbort
//   pair       = name-length value-length name value
//   length     = 0xxxxxxx (0-127, one byte)
//              | 1xxxxxxx xxxxxxxx xxxxxxxx xxxxxxxx (31 bits, four bytes)
//
// Between and inside a request's records, management records and records of
// other request ids may come. A BEGIN_REQUEST while a request is active is
// yielded for the connection to refuse; records of an id that is not the
// active one are skipped, so that a refused request cannot touch the active
// one's parameters or body. DATA records (a filter's) are skipped.
//
// Protocol errors end the connection (the reader stays in error): a version
// other than 1; a BEGIN_REQUEST of id 0, of a length other than 8, or for
// the id already active; PARAMS after their end; STDIN before the
// parameters' end or after its own; a pair cut short at the parameters' end;
// parameters of more than kMaxParamsBytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace voq::fcgi {

enum RecordType : uint8_t {
  kBeginRequest = 1,
  kAbortRequest = 2,
  kEndRequest = 3,
  kParams = 4,
  kStdin = 5,
  kStdout = 6,
  kStderr = 7,
  kData = 8,
  kGetValues = 9,
  kGetValuesResult = 10,
  kUnknownType = 11,
};

enum Role : uint16_t { kResponder = 1, kAuthorizer = 2, kFilter = 3 };

constexpr uint8_t kKeepConnection = 1;  // BEGIN_REQUEST's one flag

enum ProtocolStatus : uint8_t {
  kRequestComplete = 0,
  kCantMultiplex = 1,
  kOverloaded = 2,
  kUnknownRole = 3,
};

// The variables a GET_VALUES may ask for, as bits of Event::wanted.
enum Value : unsigned { kMaxConns = 1, kMaxReqs = 2, kMpxsConns = 4 };

constexpr std::size_t kHeaderSize = 8;
// A request's parameters in all, as the records bring them: a web server's
// CGI variables are a few kilobytes; 1 MB leaves room for the largest
// headers any server passes on and keeps a client from filling the worker.
constexpr std::size_t kMaxParamsBytes = 1 << 20;
// Stream records carry at most this much: the largest multiple of 8 that a
// record's 16-bit length holds, so that only a stream's last record of a
// write needs padding.
constexpr std::size_t kMaxStreamChunk = 65528;

enum class EventKind {
  kNeedMore,       // every byte fed is consumed; feed more
  kBegin,          // request_id, role, keep_connection
  kParam,          // name, value
  kParamsEnd,
  kStdin,          // data: a piece of the body
  kStdinEnd,
  kAbort,          // request_id
  kGetValues,      // wanted
  kUnknownType,    // record_type
  kProtocolError,  // error
};

struct Event {
  EventKind kind = EventKind::kNeedMore;
  uint16_t request_id = 0;
  uint16_t role = 0;
  bool keep_connection = false;
  uint8_t record_type = 0;
  unsigned wanted = 0;
  // Valid until the next call of Next() or Feed().
  std::string_view name, value, data;
  const char* error = nullptr;  // a constant text
};

class RecordReader {
 public:
  // The next bytes of the connection. The reader keeps a view of them, not a
  // copy: they must stay as they are until Next() returns kNeedMore.
  void Feed(const char* data, std::size_t size);

  // What the bytes fed so far give next.
  Event Next();

  // The active request is over (answered, refused or aborted): its further
  // records are skipped and the next BEGIN_REQUEST starts a request.
  void EndRequest();

  uint16_t active_id() const { return active_; }
  bool failed() const { return state_ == State::kFailed; }
  // No record begun but not finished, and no bytes fed but not read.
  bool between_records() const { return state_ == State::kHeader && have_ == 0 && at_ == end_; }

 private:
  enum class State { kHeader, kContent, kPadding, kFailed };
  enum class Phase { kNone, kParams, kStdin, kDone };

  Event Fail(const char* why);
  Event HeaderComplete();
  Event RecordComplete();
  Event ContentPiece(const char* data, std::size_t size);
  Event NextParam();

  const char* at_ = nullptr;
  const char* end_ = nullptr;
  State state_ = State::kHeader;
  unsigned char header_[kHeaderSize];
  std::size_t have_ = 0;  // header bytes collected
  uint8_t type_ = 0;
  uint16_t id_ = 0;
  std::size_t content_left_ = 0, padding_left_ = 0, content_length_ = 0;
  bool ours_ = false;  // the record belongs to the active request
  uint16_t active_ = 0;
  Phase phase_ = Phase::kNone;
  const char* error_ = nullptr;
  std::string small_;   // a BEGIN_REQUEST's or a GET_VALUES's content
  std::string params_;  // the active request's parameter bytes
  std::size_t params_at_ = 0;  // the first not yet yielded as a pair
};

// Decodes one pair at text[at]: true with name and value and at moved past
// it; false when the pair is not all there (at unchanged).
bool DecodePair(std::string_view text, std::size_t& at, std::string_view& name,
                std::string_view& value);

// The 8-byte header of a record.
void EncodeHeader(uint8_t type, uint16_t id, std::size_t length, std::size_t padding,
                  unsigned char* out);

inline std::size_t PaddingFor(std::size_t length) { return (8 - length % 8) % 8; }

// Appends records of a stream (kStdout, kStderr) carrying data: none for no
// data (a stream's end is its empty record, which EndStream writes).
void AppendStream(std::string& out, uint8_t type, uint16_t id, std::string_view data);
void AppendEndStream(std::string& out, uint8_t type, uint16_t id);
void AppendEndRequest(std::string& out, uint16_t id, uint32_t app_status, uint8_t protocol_status);
// The answer to a GET_VALUES: the wanted variables this responder knows.
void AppendGetValuesResult(std::string& out, unsigned wanted, unsigned max_conns,
                           unsigned max_reqs, bool multiplexes);
void AppendUnknownType(std::string& out, uint8_t type);

}  // namespace voq::fcgi
