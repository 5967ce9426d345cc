/*
 * Turns a connection's bytes into FastCGI events and builds the records sent back. The caller
 * alternates Feed() with Next() until it gets kNeedMore; a state machine steps through header,
 * content and padding, and keeps its place when the bytes run out in the middle. A separate phase
 * follows the active request from parameters to body to end, and decides which records are errors.
 * Parameters are gathered in a buffer because pairs may span records, while body pieces are passed
 * on as views of the fed bytes. The request stays active until the caller calls EndRequest().
 */
#include "fcgi/protocol.h"

#include <algorithm>
#include <cstring>

namespace voq::fcgi {

namespace {

constexpr uint8_t kVersion = 1;
constexpr std::size_t kBeginBodySize = 8;

uint16_t Read16(const unsigned char* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

// A pair's length: one byte below 128, else four with the top bit set.
bool DecodeLength(std::string_view text, std::size_t& at, std::size_t& length) {
  if (at >= text.size()) return false;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if ((byte(0) & 0x80) == 0) {
    length = byte(0);
    at += 1;
    return true;
  }
  // at is below the text's size here, so the subtraction cannot wrap.
  if (text.size() - at < 4) return false;
  length = static_cast<std::size_t>(byte(0) & 0x7f) << 24 | static_cast<std::size_t>(byte(1)) << 16 |
           static_cast<std::size_t>(byte(2)) << 8 | byte(3);
  at += 4;
  return true;
}

// The inverse of DecodeLength: 127 is the single byte 7F, while 300 becomes 80 00 01 2C. The mask
// keeps 31 bits, as the top bit marks the long form.
void AppendLength(std::string& out, std::size_t length) {
  if (length < 128) {
    out += static_cast<char>(length);
    return;
  }
  out += static_cast<char>(0x80 | (length >> 24 & 0x7f));
  out += static_cast<char>(length >> 16 & 0xff);
  out += static_cast<char>(length >> 8 & 0xff);
  out += static_cast<char>(length & 0xff);
}

void AppendHeader(std::string& out, uint8_t type, uint16_t id, std::size_t length,
                  std::size_t padding) {
  unsigned char header[kHeaderSize];
  EncodeHeader(type, id, length, padding, header);
  out.append(reinterpret_cast<const char*>(header), kHeaderSize);
}

// Both lengths come before both texts, the order in which DecodePair reads them.
void AppendPair(std::string& out, std::string_view name, std::string_view value) {
  AppendLength(out, name.size());
  AppendLength(out, value.size());
  out.append(name);
  out.append(value);
}

// The variables a GET_VALUES may ask for, by name.
struct Variable {
  std::string_view name;
  Value bit;
};
constexpr Variable kVariables[] = {
    {"FCGI_MAX_CONNS", kMaxConns},
    {"FCGI_MAX_REQS", kMaxReqs},
    {"FCGI_MPXS_CONNS", kMpxsConns},
};

}  // namespace

bool DecodePair(std::string_view text, std::size_t& at, std::string_view& name,
                std::string_view& value) {
  // Works on a copy of the position, so that a pair still incomplete leaves at where it was and
  // can be tried again when more bytes have come. The views returned point into text.
  std::size_t next = at, name_length = 0, value_length = 0;
  if (!DecodeLength(text, next, name_length) || !DecodeLength(text, next, value_length))
    return false;
  // Compared as what is left, never as a sum that could wrap.
  if (name_length > text.size() - next || value_length > text.size() - next - name_length)
    return false;
  name = text.substr(next, name_length);
  value = text.substr(next + name_length, value_length);
  at = next + name_length + value_length;
  return true;
}

// Replaces the previous range, so bytes of it not yet read would be lost.
void RecordReader::Feed(const char* data, std::size_t size) {
  at_ = data;
  end_ = data + size;
}

// Next() then builds the event from the failed state, which no code here leaves again. Each later
// call gives the same error.
Event RecordReader::Fail(const char* why) {
  state_ = State::kFailed;
  error_ = why;
  return Next();
}

// Within the loop, kNeedMore from a helper means that it had nothing to report, and reading goes
// on; only a return of an empty Event tells the caller that the bytes are used up.
Event RecordReader::Next() {
  // Pairs already whole are yielded before more bytes are read.
  if (phase_ == Phase::kParams && params_at_ < params_.size() && state_ != State::kFailed) {
    Event pair = NextParam();
    if (pair.kind != EventKind::kNeedMore) return pair;
  }
  for (;;) {
    switch (state_) {
      case State::kFailed: {
        Event failed;
        failed.kind = EventKind::kProtocolError;
        failed.error = error_;
        return failed;
      }
      case State::kHeader: {
        // A header may arrive split, say 3 bytes and then 5; have_ remembers how many are already
        // in header_.
        std::size_t take = std::min<std::size_t>(kHeaderSize - have_, end_ - at_);
        if (take == 0) return Event{};
        std::memcpy(header_ + have_, at_, take);
        have_ += take;
        at_ += take;
        if (have_ < kHeaderSize) return Event{};
        have_ = 0;
        Event event = HeaderComplete();
        if (event.kind != EventKind::kNeedMore) return event;
        break;
      }
      case State::kContent: {
        // An empty record passes straight through here and through padding without needing another
        // byte, so an end-of-stream record is reported as soon as its header is whole.
        if (content_left_ == 0) {
          state_ = State::kPadding;
          break;
        }
        std::size_t take = std::min<std::size_t>(content_left_, end_ - at_);
        if (take == 0) return Event{};
        const char* piece = at_;
        // The position moves before the piece is handled, because the event may be returned at
        // once and the next call must go on after it.
        at_ += take;
        content_left_ -= take;
        Event event = ContentPiece(piece, take);
        if (event.kind != EventKind::kNeedMore) return event;
        break;
      }
      case State::kPadding: {
        std::size_t take = std::min<std::size_t>(padding_left_, end_ - at_);
        at_ += take;
        padding_left_ -= take;
        if (padding_left_ > 0) return Event{};
        // Set before RecordComplete, which may call Fail(); set afterwards, it would overwrite the
        // failed state.
        state_ = State::kHeader;
        Event event = RecordComplete();
        if (event.kind != EventKind::kNeedMore) return event;
        break;
      }
    }
  }
}

// The header read: whether the record can be, and whose it is.
Event RecordReader::HeaderComplete() {
  if (header_[0] != kVersion) return Fail("a record's version is not 1");
  type_ = header_[1];
  id_ = Read16(header_ + 2);
  content_length_ = content_left_ = Read16(header_ + 4);
  padding_left_ = header_[6];
  state_ = State::kContent;
  small_.clear();
  // Decided once for each record. Id 0 is excluded because active_ is 0 when no request is active.
  ours_ = id_ != 0 && id_ == active_;
  switch (type_) {
    // A begin with another id passes even while a request is active, and is left for the caller to
    // refuse.
    case kBeginRequest:
      if (id_ == 0) return Fail("a request began with id 0, which is the connection's own");
      if (content_length_ != kBeginBodySize) return Fail("a request's begin record is not 8 bytes long");
      if (ours_) return Fail("a request began twice");
      break;
    case kParams:
      if (ours_ && phase_ != Phase::kParams) return Fail("parameters came after their end");
      break;
    case kStdin:
      if (ours_ && phase_ == Phase::kParams) return Fail("the body came before the parameters' end");
      if (ours_ && phase_ == Phase::kDone) return Fail("the body came after its end");
      break;
    default:
      break;
  }
  return Event{};
}

// Called once for each run of bytes available, so one record's content may take several calls.
Event RecordReader::ContentPiece(const char* data, std::size_t size) {
  switch (type_) {
    case kBeginRequest:
      small_.append(data, size);
      break;
    case kGetValues:
      if (id_ == 0) small_.append(data, size);
      break;
    case kParams:
      if (!ours_) break;
      // params_ never exceeds the limit, so the subtraction cannot wrap, and a total of exactly 1
      // MB still passes.
      if (size > kMaxParamsBytes - params_.size()) return Fail("the parameters are over 1 MB");
      params_.append(data, size);
      // Yields at most one pair; the others completed by these bytes come from the top of Next().
      // The append may move the buffer, which ends the life of earlier name and value views.
      return NextParam();
    case kStdin:
      // The piece is a view of the caller's buffer, so the body takes no memory here and has no
      // limit of its own.
      if (ours_) {
        Event piece;
        piece.kind = EventKind::kStdin;
        piece.request_id = id_;
        piece.data = std::string_view(data, size);
        return piece;
      }
      break;
    default:
      break;  // skipped: content that means nothing to a responder
  }
  return Event{};
}

// Leaves kNeedMore in the event when the next pair is still incomplete.
Event RecordReader::NextParam() {
  Event pair;
  if (DecodePair(params_, params_at_, pair.name, pair.value)) {
    pair.kind = EventKind::kParam;
    pair.request_id = active_;
  }
  return pair;
}

// The record read whole, its padding too: what it meant.
Event RecordReader::RecordComplete() {
  Event event;
  event.request_id = id_;
  switch (type_) {
    case kBeginRequest: {
      // HeaderComplete let only a length of 8 through, so these bytes are all there: the role in 0
      // and 1, the flags in 2.
      const auto* body = reinterpret_cast<const unsigned char*>(small_.data());
      event.kind = EventKind::kBegin;
      event.role = Read16(body);
      event.keep_connection = (body[2] & kKeepConnection) != 0;
      // The event is returned in both cases. A caller tells a request to refuse by its request_id
      // differing from active_id().
      if (active_ == 0) {
        active_ = id_;
        phase_ = Phase::kParams;
        params_.clear();
        params_at_ = 0;
      }
      return event;
    }
    case kParams:
      // Records with content were dealt with piece by piece; only an empty one ends the stream.
      if (!ours_ || content_length_ != 0) return Event{};
      // Bytes left over here are the start of a pair that can no longer be completed.
      if (params_at_ != params_.size()) return Fail("a parameter was cut short by the parameters' end");
      phase_ = Phase::kStdin;
      event.kind = EventKind::kParamsEnd;
      return event;
    case kStdin:
      if (!ours_ || content_length_ != 0) return Event{};
      phase_ = Phase::kDone;
      event.kind = EventKind::kStdinEnd;
      return event;
    case kAbortRequest:
      // The request stays active after an abort until EndRequest() is called.
      if (!ours_) return Event{};
      event.kind = EventKind::kAbort;
      return event;
    case kData:
      return Event{};  // a filter's second stream: never a responder's
    case kGetValues:
      if (id_ != 0) break;
      event.kind = EventKind::kGetValues;
      // DecodePair moves the position by at least the two length bytes, so the loop ends. Values
      // and unknown names are ignored.
      for (std::size_t at = 0; at < small_.size();) {
        std::string_view name, value;
        if (!DecodePair(small_, at, name, value)) return Fail("a GET_VALUES record's names are cut short");
        for (const Variable& variable : kVariables)
          if (name == variable.name) event.wanted |= variable.bit;
      }
      return event;
    default:
      break;
  }
  event.kind = EventKind::kUnknownType;
  event.record_type = type_;
  return event;
}

// Leaves the header, content and padding state alone, so the reader keeps its place in the byte
// stream when a request ends in the middle of a record.
void RecordReader::EndRequest() {
  active_ = 0;
  phase_ = Phase::kNone;
  params_.clear();
  params_at_ = 0;
}

// --- The encoders.

void EncodeHeader(uint8_t type, uint16_t id, std::size_t length, std::size_t padding,
                  unsigned char* out) {
  // Numbers go high byte first: id 0x1234 is written as 12 34. The length must fit in 16 bits, as
  // higher bits are dropped.
  out[0] = kVersion;
  out[1] = type;
  out[2] = static_cast<unsigned char>(id >> 8);
  out[3] = static_cast<unsigned char>(id & 0xff);
  out[4] = static_cast<unsigned char>(length >> 8 & 0xff);
  out[5] = static_cast<unsigned char>(length & 0xff);
  out[6] = static_cast<unsigned char>(padding);
  out[7] = 0;
}

// 65531 bytes become a record of 65528 without padding and one of 3 with 5 bytes of padding.
void AppendStream(std::string& out, uint8_t type, uint16_t id, std::string_view data) {
  while (!data.empty()) {
    std::size_t chunk = std::min(data.size(), kMaxStreamChunk);
    std::size_t padding = PaddingFor(chunk);
    AppendHeader(out, type, id, chunk, padding);
    out.append(data.substr(0, chunk));
    out.append(padding, '\0');
    data.remove_prefix(chunk);
  }
}

// Needed on its own because AppendStream writes nothing for empty data.
void AppendEndStream(std::string& out, uint8_t type, uint16_t id) { AppendHeader(out, type, id, 0, 0); }

void AppendEndRequest(std::string& out, uint16_t id, uint32_t app_status, uint8_t protocol_status) {
  AppendHeader(out, kEndRequest, id, 8, 0);
  const char body[8] = {static_cast<char>(app_status >> 24), static_cast<char>(app_status >> 16 & 0xff),
                        static_cast<char>(app_status >> 8 & 0xff), static_cast<char>(app_status & 0xff),
                        static_cast<char>(protocol_status), 0, 0, 0};
  out.append(body, sizeof body);
}

void AppendGetValuesResult(std::string& out, unsigned wanted, unsigned max_conns,
                           unsigned max_reqs, bool multiplexes) {
  // Collected first, since the header needs their total length before they can be written.
  std::string pairs;
  if (wanted & kMaxConns) AppendPair(pairs, "FCGI_MAX_CONNS", std::to_string(max_conns));
  if (wanted & kMaxReqs) AppendPair(pairs, "FCGI_MAX_REQS", std::to_string(max_reqs));
  if (wanted & kMpxsConns) AppendPair(pairs, "FCGI_MPXS_CONNS", multiplexes ? "1" : "0");
  std::size_t padding = PaddingFor(pairs.size());
  AppendHeader(out, kGetValuesResult, 0, pairs.size(), padding);
  out.append(pairs);
  out.append(padding, '\0');
}

void AppendUnknownType(std::string& out, uint8_t type) {
  AppendHeader(out, kUnknownType, 0, 8, 0);
  const char body[8] = {static_cast<char>(type), 0, 0, 0, 0, 0, 0, 0};
  out.append(body, sizeof body);
}

}  // namespace voq::fcgi
