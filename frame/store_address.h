// Where counters and sessions are kept: the value of VOQ_STORE (or of
// VOQ_COUNTER_STORE, VOQ_SESSION_STORE), read into its parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/store_link.h"

namespace voq {

using platform::StoreAddress;

// Reads `text`, one of
//   file
//   redis://[:password@]host[:port][/db]
//   redis+unix:///path[?db=n]
// into `out`. False for anything else, with `why` naming the fault in words
// that hold no byte of the text (it may carry a password).
bool ParseStoreAddress(std::string_view text, StoreAddress* out, std::string_view* why);

// The address as messages and logs show it: the URL without its password,
// "redis://host:port/db" or "redis+unix:///path?db=n". At most `capacity`
// bytes (cut short if need be); returns the view of `out` written.
inline constexpr size_t kShownAddressCapacity = 320;
std::string_view ShowStoreAddress(const StoreAddress& address, char (&out)[kShownAddressCapacity]);

// Whether `name` may name a site in the store's keys (voq:{SITE}:...):
// printable ASCII without blanks and braces, at most kLongestSiteName bytes.
// The braces keep a site's keys in one slot of a cluster, so a brace inside
// the name would move them.
inline constexpr size_t kLongestSiteName = 200;
bool IsSiteName(std::string_view name);

}  // namespace voq
