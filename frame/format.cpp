#include "frame/voqserv.h"

namespace voq {

std::string_view FormatDecimal(long long value, char* out) {
  char digits[24];
  size_t n = 0;
  // Work on the magnitude as unsigned so that the most negative value survives.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t length = 0;
  if (value < 0) out[length++] = '-';
  while (n != 0) out[length++] = digits[--n];
  out[length] = '\0';
  return std::string_view(out, length);
}

}  // namespace voq
