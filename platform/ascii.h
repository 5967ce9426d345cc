// Case as the package means it: only the letters a to z have another case,
// whatever the process's locale. The host's path mapping and upload names
// need it as much as the logic does, so it lives here, at the bottom;
// frame/text.h builds the rest of the package's text helpers on it.
#pragma once

#include <cstddef>
#include <string_view>

namespace voq::platform {

// Only a to z change; every other byte stays as it is.
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `a` and `b` are the same word regardless of the case of their
// letters a to z: the one case-blind comparison of the package.
constexpr bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// The digits of hexadecimal text, indexed by their value.
inline constexpr char kHexUpper[] = "0123456789ABCDEF";
inline constexpr char kHexLower[] = "0123456789abcdef";

// The value of one hexadecimal digit of either case; -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace voq::platform
