// Case as the package means it: only the letters a to z have another case,
// whatever the process's locale. The host's path mapping folds with it too.
#pragma once

namespace voq::platform {

// Only a to z change; every other byte stays as it is.
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace voq::platform
