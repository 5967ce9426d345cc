// Well-formed UTF-8 as RFC 3629 and Unicode's table of well-formed byte
// sequences define it: no overlong forms, no surrogates (U+D800 to U+DFFF),
// nothing above U+10FFFF. One table of lead bytes serves both the check of a
// whole text and the step over one sequence, so that whatever the package
// checks and whatever it escapes agree on every byte.
#pragma once

#include <cstddef>

namespace voq {

// The length of the well-formed sequence that `data` (of `size` bytes, at
// least 1) begins with, 1 to 4; or, when it begins with none, minus the
// length of its maximal ill-formed subpart (Unicode's term: the longest
// start of a well-formed sequence there, at least the one byte), -1 to -3,
// which is what one replacement character stands for.
int Utf8SequenceAt(const char* data, size_t size);

// Whether all `size` bytes at `data` are well-formed UTF-8; an empty text is.
bool IsWellFormedUtf8(const char* data, size_t size);

}  // namespace voq
