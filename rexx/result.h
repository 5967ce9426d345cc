// How a function's result string reaches the interpreter.
#pragma once

#include <string_view>

#include "rexx/saa.h"

namespace voq::rexx {

// Storage the interpreter hands out and later releases itself; null when it
// has none.
using ResultAllocator = void* (*)(unsigned long size);

// Puts `text` into the result: in the interpreter's own buffer when the text
// and a terminator fit, otherwise in a block from `allocate`. Without such a
// block the text is cut to the buffer; a buffer with no room at all gets the
// empty string, and no buffer at all is left as the interpreter gave it.
void DeliverResult(std::string_view text, RXSTRING* out, ResultAllocator allocate);

}  // namespace voq::rexx
