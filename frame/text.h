// The package's text helpers, one definition of each: case (only a to z
// have another), blanks, the `; name=value` parameters of a header value,
// hexadecimal digits and a "%" with two of them. Case folding and the
// hexadecimal digits are defined in platform/ascii.h, which the host's own
// code shares; everything else reaches them through here.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/ascii.h"

namespace voq {

using platform::HexDigitValue;
using platform::kHexLower;
using platform::kHexUpper;
using platform::PercentByte;
using platform::SameWord;
using platform::UpperAscii;

inline void UpperInPlace(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) text[i] = UpperAscii(text[i]);
}

// Whether `text` begins with `word`, regardless of case.
constexpr bool StartsWithWord(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && SameWord(text.substr(0, word.size()), word);
}

// A blank as HTTP headers and cookies mean it: a space or a tab.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view TrimFront(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// `text` without the blanks around it.
constexpr std::string_view Trim(std::string_view text) {
  text = TrimFront(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The text up to its first zero byte: how the package reads an argument that
// it treats as a zero-terminated string.
constexpr std::string_view UpToNul(std::string_view text) {
  size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// The parameters after a media type or disposition type: `; name=value`
// pairs, a value a token or a quoted string (taken as it stands up to the
// closing quote, as browsers send file names with backslashes unescaped).
// A piece without "=" before the next ";" is skipped. Calls
// `take(name, value)` for each pair, the name and a token value trimmed;
// false when a quote is not closed.
template <typename Take>
bool ForEachParameter(std::string_view text, Take take) {
  while (true) {
    size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) return true;
    text.remove_prefix(semicolon + 1);
    size_t equals = text.find('=');
    size_t next = text.find(';');
    if (equals == std::string_view::npos || (next != std::string_view::npos && next < equals)) continue;
    std::string_view name = Trim(text.substr(0, equals));
    text = TrimFront(text.substr(equals + 1));
    std::string_view value;
    if (!text.empty() && text.front() == '"') {
      size_t close = text.find('"', 1);
      if (close == std::string_view::npos) return false;
      value = text.substr(1, close - 1);
      text.remove_prefix(close + 1);
    } else {
      size_t end = text.find(';');
      value = Trim(text.substr(0, end));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    take(name, value);
  }
}

}  // namespace voq
