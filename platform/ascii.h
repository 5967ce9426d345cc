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

// The byte that a "%" stands for, from the two hexadecimal digits (of either
// case) that follow it; -1 unless both are there, and the "%" then stands for
// itself. The one reading of percent-encoding: form data and VOQDecode share
// it. `text` must hold a second character, or end in one that is no
// hexadecimal digit (a zero byte or "&" will do): the second character is
// read only after a digit.
constexpr int PercentByte(const char* text) {
  int high = HexDigitValue(text[0]);
  if (high < 0) return -1;
  int low = HexDigitValue(text[1]);
  return low < 0 ? -1 : high * 16 + low;
}

}  // namespace voq::platform
