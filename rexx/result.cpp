/*
 * Hands a result text to the interpreter, reading out->strlength first as the buffer's capacity
 * and, once the text is in place, setting it to the length without the terminator.
 */
#include "rexx/result.h"

namespace voq::rexx {

void DeliverResult(std::string_view text, RXSTRING* out, ResultAllocator allocate) {
  char* target = out->strptr;
  size_t room = target != nullptr ? out->strlength : 0;
  // The extra byte is the terminator: 256 characters in a 256-byte buffer ask for a block of 257.
  if (text.size() + 1 > room) {
    if (auto* block = static_cast<char*>(allocate(text.size() + 1))) {
      target = block;
      out->strptr = block;
    } else if (target == nullptr) {
      return;
    } else if (room == 0) {
      out->strlength = 0;  // not even a terminator fits
      return;
    } else {
      text = text.substr(0, room - 1);
    }
  }
  for (size_t i = 0; i < text.size(); ++i) target[i] = text[i];
  target[text.size()] = '\0';
  out->strlength = text.size();
}

}  // namespace voq::rexx
