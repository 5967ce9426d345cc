// FastCGI records built by hand, as a web server sends them, for the tests of
// the record reader and the connection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fcgi/protocol.h"

namespace voq::fcgi::testing {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A record with its content and `padding` bytes of padding (filled with
// 0xAA, so that a reader taking them for content shows).
inline std::string Record(uint8_t type, uint16_t id, const std::string& content, int padding = -1,
                          uint8_t version = 1) {
  std::size_t pad = padding < 0 ? PaddingFor(content.size()) : static_cast<std::size_t>(padding);
  std::string out;
  out += static_cast<char>(version);
  out += static_cast<char>(type);
  out += static_cast<char>(id >> 8);
  out += static_cast<char>(id & 0xff);
  out += static_cast<char>(content.size() >> 8);
  out += static_cast<char>(content.size() & 0xff);
  out += static_cast<char>(pad);
  out += '\0';
  return out + content + std::string(pad, '\xAA');
}

inline std::string Begin(uint16_t id, uint16_t role = kResponder, uint8_t flags = 0, int padding = 0) {
  std::string body = {static_cast<char>(role >> 8), static_cast<char>(role & 0xff),
                      static_cast<char>(flags), 0, 0, 0, 0, 0};
  return Record(kBeginRequest, id, body, padding);
}

inline std::string Length(std::size_t n, bool long_form = false) {
  if (n < 128 && !long_form) return std::string(1, static_cast<char>(n));
  return {static_cast<char>(0x80 | (n >> 24)), static_cast<char>(n >> 16 & 0xff),
          static_cast<char>(n >> 8 & 0xff), static_cast<char>(n & 0xff)};
}

inline std::string Encode(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) out += Length(name.size()) + Length(value.size()) + name + value;
  return out;
}

// A stream's records: the data in one record (or none), then its empty one.
inline std::string Stream(uint8_t type, uint16_t id, const std::string& data, int end_padding = 0) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += kMaxStreamChunk)
    out += Record(type, id, data.substr(at, kMaxStreamChunk));
  return out + Record(type, id, "", end_padding);
}

inline std::string Request(uint16_t id, const Pairs& pairs, const std::string& body,
                           uint8_t flags = 0) {
  return Begin(id, kResponder, flags) + Stream(kParams, id, Encode(pairs)) + Stream(kStdin, id, body);
}

}  // namespace voq::fcgi::testing
