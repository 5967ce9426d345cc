/*
 * Reads a store setting into a StoreAddress, turns such an address back into text, and checks site
 * names. ParseStoreAddress picks the form by its scheme, then ParseTcp takes off a password and
 * leaves host, port and database to ParseHostPart, or ParseUnix reads the path. The parsers fill
 * `out` as they go and stop at the first fault, which Refuse records; the entry function then
 * wipes the partial result. ShowStoreAddress builds its text piece by piece in the caller's
 * buffer.
 */
#include "frame/store_address.h"

#include <cstring>

namespace voq {

namespace {

constexpr std::string_view kTcpScheme = "redis://";
constexpr std::string_view kUnixScheme = "redis+unix://";
constexpr std::string_view kDbQuery = "?db=";

// A visible byte: neither a control character, a blank nor beyond ASCII.
constexpr bool IsVisible(char c) { return c > ' ' && c < 0x7f; }

bool AllVisible(std::string_view text) {
  for (char c : text)
    if (!IsVisible(c)) return false;
  return true;
}

// Digits alone, at most `largest`; false for an empty text, a sign or more.
bool ReadNumber(std::string_view text, unsigned largest, unsigned* out) {
  // Five digits keep n at 99999 or less, so it cannot overflow. Leading zeros count too: "000080"
  // is refused.
  if (text.empty() || text.size() > 5) return false;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > largest) return false;
  *out = n;
  return true;
}

// A host name or IPv4 address: letters, digits, "-", "." and "_".
bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Looks at characters and length, not at the grouping; 45 bytes is the longest text form, one
// ending in a dotted IPv4 address.
bool IsIpv6Text(std::string_view host) {
  if (host.empty() || host.size() > 45) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Always false, so that a parser records the reason and fails in one return. The callers pass
// literals, so the view in `why` outlives the address text.
bool Refuse(std::string_view* why, std::string_view reason) {
  *why = reason;
  return false;
}

// host[:port][/db], after the password if there was one.
bool ParseHostPart(std::string_view rest, StoreAddress* out, std::string_view* why) {
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view db = rest.substr(slash + 1);
    // A bare trailing "/" is accepted and leaves the default database.
    if (!db.empty() && !ReadNumber(db, StoreAddress::kLargestDb, &out->db))
      return Refuse(why, "the database after \"/\" is not a number from 0 to 9999");
  }
  std::string_view port;
  bool has_port = false;
  // Brackets come first because an IPv6 address has colons of its own. Without them "fe80::1"
  // splits into host "fe80" and port ":1", and the port is refused.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Refuse(why, "an IPv6 address has no closing \"]\"");
    out->host = authority.substr(1, close - 1);
    if (!IsIpv6Text(out->host)) return Refuse(why, "the IPv6 address is malformed");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Refuse(why, "a \"]\" is followed by neither \":\" nor \"/\"");
      port = after.substr(1);
      has_port = true;
    }
  } else {
    size_t colon = authority.find(':');
    out->host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      has_port = true;
    }
    if (out->host.empty()) return Refuse(why, "the host is missing");
    if (!IsHostName(out->host)) return Refuse(why, "the host holds a character no host name has");
  }
  unsigned number = StoreAddress::kDefaultPort;
  // `has_port` tells "h" from "h:": both leave `port` empty, but the first keeps the default and
  // the second is refused. The bound makes the cast below lossless.
  if (has_port && (!ReadNumber(port, 65535, &number) || number == 0))
    return Refuse(why, "the port is not a number from 1 to 65535");
  out->port = static_cast<uint16_t>(number);
  return true;
}

bool ParseTcp(std::string_view rest, StoreAddress* out, std::string_view* why) {
  out->kind = StoreAddress::kTcp;
  // The password runs to the last "@", so that it may hold "/" or "@"
  // itself; the host part holds neither.
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    // ":a/b@h:7000/3" gives the password "a/b" and leaves "h:7000/3" for the host part.
    std::string_view userinfo = rest.substr(0, at);
    if (userinfo.empty() || userinfo.front() != ':')
      return Refuse(why, "only \":password@\" may come before the host (a user goes in VOQ_STORE_PASSWORD_FILE)");
    out->password = userinfo.substr(1);
    if (out->password.empty()) return Refuse(why, "the password after \":\" is empty");
    if (!AllVisible(out->password)) return Refuse(why, "the password holds a blank or a control character");
    rest = rest.substr(at + 1);
  }
  return ParseHostPart(rest, out, why);
}

bool ParseUnix(std::string_view rest, StoreAddress* out, std::string_view* why) {
  out->kind = StoreAddress::kUnix;
  // The first "?" ends the path, so a socket path cannot contain one.
  size_t query = rest.find('?');
  out->path = rest.substr(0, query);
  if (out->path.empty() || out->path.front() != '/')
    return Refuse(why, "the socket's path must be absolute: redis+unix:///path");
  if (out->path.size() < 2) return Refuse(why, "the socket's path is missing");
  if (out->path.size() > StoreAddress::kLongestSocketPath)
    return Refuse(why, "the socket's path is longer than 107 bytes");
  if (!AllVisible(out->path)) return Refuse(why, "the socket's path holds a blank or a control character");
  if (query != std::string_view::npos) {
    std::string_view q = rest.substr(query);
    // The prefix must be compared first: substr throws when its start lies past the end, and a `q`
    // shorter than "?db=" stops here.
    if (q.substr(0, kDbQuery.size()) != kDbQuery ||
        !ReadNumber(q.substr(kDbQuery.size()), StoreAddress::kLargestDb, &out->db))
      return Refuse(why, "after the path only \"?db=\" and a number from 0 to 9999 may follow");
  }
  return true;
}

// Appends `text` to out[*n], as much as fits.
void Put(char (&out)[kShownAddressCapacity], size_t* n, std::string_view text) {
  // *n never passes the capacity, so this cannot wrap. With 318 bytes written, a five-byte text
  // adds two and later ones nothing. No terminating zero is written.
  size_t room = kShownAddressCapacity - *n;
  size_t take = text.size() < room ? text.size() : room;
  std::memcpy(out + *n, text.data(), take);
  *n += take;
}

void PutNumber(char (&out)[kShownAddressCapacity], size_t* n, unsigned value) {
  // Filled from the back: 42 puts '2' at index 7 and '4' at 6, and the view starts there. Eight
  // digits are the limit; a port or database needs five at most.
  char digits[8];
  size_t d = sizeof digits;
  do {
    digits[--d] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Put(out, n, std::string_view(digits + d, sizeof digits - d));
}

}  // namespace

bool ParseStoreAddress(std::string_view text, StoreAddress* out, std::string_view* why) {
  *out = StoreAddress();
  if (text == "file") return true;
  bool parsed;
  if (text.substr(0, kTcpScheme.size()) == kTcpScheme)
    parsed = ParseTcp(text.substr(kTcpScheme.size()), out, why);
  else if (text.substr(0, kUnixScheme.size()) == kUnixScheme)
    parsed = ParseUnix(text.substr(kUnixScheme.size()), out, why);
  else
    parsed = Refuse(why, "it is neither \"file\", redis://host nor redis+unix:///path");
  // A refused address leaves nothing half read behind.
  if (!parsed) *out = StoreAddress();
  return parsed;
}

std::string_view ShowStoreAddress(const StoreAddress& address, char (&out)[kShownAddressCapacity]) {
  size_t n = 0;
  switch (address.kind) {
    case StoreAddress::kFile: Put(out, &n, "file"); break;
    case StoreAddress::kTcp: {
      Put(out, &n, kTcpScheme);
      // The host is stored without its brackets; a colon in it shows that they must be put back,
      // or the port could not be told apart.
      bool v6 = address.host.find(':') != std::string_view::npos;
      if (v6) Put(out, &n, "[");
      Put(out, &n, address.host);
      if (v6) Put(out, &n, "]");
      Put(out, &n, ":");
      PutNumber(out, &n, address.port);
      Put(out, &n, "/");
      PutNumber(out, &n, address.db);
      break;
    }
    case StoreAddress::kUnix:
      Put(out, &n, kUnixScheme);
      Put(out, &n, address.path);
      Put(out, &n, kDbQuery);
      PutNumber(out, &n, address.db);
      break;
  }
  return std::string_view(out, n);
}

// An empty name is refused as well: Redis ignores an empty "{}" when it picks a key's slot.
bool IsSiteName(std::string_view name) {
  if (name.empty() || name.size() > kLongestSiteName) return false;
  for (char c : name)
    if (!IsVisible(c) || c == '{' || c == '}') return false;
  return true;
}

}  // namespace voq
