// A connection to a network store, as the logic above sees one: a command in,
// a reply or the kind of failure out. platform/redis_link.h has the real
// one; the tests have fakes that fail on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace voq::platform {

// The parts of a store's address (frame/store_address.h reads them from a
// URL). The views point into the setting's text.
struct StoreAddress {
  enum Kind : uint8_t { kFile, kTcp, kUnix };
  static constexpr uint16_t kDefaultPort = 6379;
  static constexpr unsigned kLargestDb = 9999;
  static constexpr size_t kLongestSocketPath = 107;  // sun_path holds 108 bytes, its terminator among them

  Kind kind = kFile;
  std::string_view host;      // kTcp: a name, an IPv4 address, or an IPv6 address without its brackets
  uint16_t port = kDefaultPort;
  std::string_view path;      // kUnix: an absolute path
  unsigned db = 0;
  std::string_view password;  // kTcp, from the URL: never shown

  bool IsFile() const { return kind == kFile; }
};

// What a link needs to reach the store.
struct StoreSettings {
  StoreAddress address;
  std::string_view text;           // the setting as given, password and all: never shown
  std::string_view shown;          // the address without its password, for messages
  std::string_view password_file;  // empty: the URL's password, if any
  long timeout_ms = 250;           // for the connect, and for each command
  long retry_ms = 1000;            // the pause after a failure
};

// A reply, as far as the package reads replies: an integer, a string, an
// array (of integers, or of strings read through StoreLink::Item), nil, or
// an error reply.
struct StoreReply {
  static constexpr size_t kLargestArray = 72;
  enum Kind : uint8_t { kInteger, kArray, kNil, kError, kString, kOther };
  Kind kind = kOther;
  long long integer = 0;
  size_t count = 0;                     // kArray: its items, all of them
  bool integers = true;                 // kArray: every item an integer
  long long items[kLargestArray] = {};  // kArray: the first items' integers
};

enum class LinkOutcome : uint8_t {
  kDone,      // a reply came (an error reply among them)
  kNotSent,   // nothing reached the store (no connection): the command may be sent again
  kUnknown,   // sent, and the connection broke before the reply: it may have been applied
  kTimedOut,  // sent, and no reply within the timeout: it may yet be applied
  kResting,   // not tried: the link waits out its pause after a failure
};

class StoreLink {
 public:
  // Runs one command, connecting first if need be. `rest` false ignores the
  // pause after an earlier failure (a process's last try at its end).
  virtual LinkOutcome Run(const StoreSettings& settings, size_t argc, const char* const* argv,
                          const size_t* lengths, StoreReply* reply, bool rest = true) = 0;
  // What went wrong last, in words that hold no password.
  virtual std::string_view Failure() const = 0;
  // The last reply's string: item `i` of an array (empty for an item that
  // is no string), or with i = 0 a kString reply itself. Good until the
  // next Run.
  virtual std::string_view Item(size_t i) const = 0;

 protected:
  ~StoreLink() = default;
};

// This process's id: a state made before a fork is known by it.
long ProcessId();

// Milliseconds of a clock that only goes forward.
long long MonotonicMs();

}  // namespace voq::platform
