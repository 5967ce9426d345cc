// UTF-8 as RFC 3629 and Unicode's table of well-formed byte sequences define
// it: no overlong forms, no surrogates (U+D800 to U+DFFF), nothing above
// U+10FFFF. Read one sequence at a time, so that a reader can keep a
// well-formed one and put one replacement in for each ill-formed stretch.
#pragma once

#include <cstddef>
#include <string_view>

namespace voq {

struct Utf8Sequence {
  size_t length;    // at least 1
  bool well_formed;
};

// The sequence that begins at text[at] (at < text.size()). A well-formed one
// is a whole character. An ill-formed one is the maximal subpart there: the
// longest start of a well-formed sequence, or the one byte that starts none;
// replacing each such part by one U+FFFD is Unicode's recommended practice.
constexpr Utf8Sequence NextUtf8(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true};
  size_t length = 0;
  // The bounds of the second byte: the lead byte narrows them, the later
  // ones are 80 to BF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;       // no overlong forms
    else if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;       // no overlong forms
    else if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};  // 80 to C1 and F5 to FF begin no sequence
  }
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return {i, false};
    unsigned char c = byte(at + i);
    if (c < low || c > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

}  // namespace voq
