#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace voq::platform {

bool FillRandom(void* out, size_t size) {
  if (size > 256) return false;  // one call of up to 256 bytes is never cut short
  auto* at = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(at + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace voq::platform
