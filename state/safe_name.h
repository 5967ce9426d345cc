// Extension: file names for what a request brings, made safe to keep.
#pragma once

#include <cstddef>
#include <string_view>

namespace voq::state {

inline constexpr size_t kLongestSafeName = 100;

// A name for a file kept from the client's file name `client`: its last
// component (after any "/" or "\"), each run of bytes other than letters,
// digits and "._-" made one "_", leading dots and underscores left off, at
// most kLongestSafeName characters (the extension kept when it is short),
// and "upload" when nothing is left. A name already safe is kept as it is.
// Written into `out` (kLongestSafeName bytes); returns its size.
size_t SafeFileName(std::string_view client, char* out);

// Whether `name` may be used as given: a plain file name, no "/", not "."
// or "..", not empty and no zero byte.
bool IsPlainFileName(std::string_view name);

}  // namespace voq::state
