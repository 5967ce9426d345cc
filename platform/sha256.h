// SHA-256 from the system's libnettle, loaded the first time a digest is
// asked for: a program that never opens a session never loads it.
#pragma once

#include <cstddef>
#include <string_view>

namespace voq::platform {

inline constexpr size_t kSha256Size = 32;

// The digest of `text` into `out`; false when the library cannot be loaded
// (it is then not tried again in this process).
bool Sha256(std::string_view text, unsigned char out[kSha256Size]);

// The library's file name, for the message that says it is missing.
inline constexpr const char* kSha256Library = "libnettle.so.8";

}  // namespace voq::platform
