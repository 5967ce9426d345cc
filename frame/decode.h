// Percent-encoded text read back: the inverse of VOQEscape's kind U, and the
// decoding of one form value. Used by VOQDecode.
#pragma once

#include <cstddef>
#include <string_view>

namespace voq {

enum class DecodeKind : char {
  kUrl = 'U',   // "%" and two hexadecimal digits give the byte; every other byte stays, "+" included
  kForm = 'F',  // as kUrl, but a "+" is a space first, as a form's value is read
};

// The kind a letter names, in any case; false for any other letter.
bool DecodeKindOf(char letter, DecodeKind* kind);

// The length of `text` decoded, which is the same for both kinds.
size_t DecodedSize(std::string_view text);

// Writes `text` decoded as `kind` to `out`, which has room for
// DecodedSize(text) bytes, and returns the end of what it wrote.
char* WriteDecoded(DecodeKind kind, std::string_view text, char* out);

}  // namespace voq
