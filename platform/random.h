// Unpredictable bytes from the kernel, for the ids and tokens that stand for
// a visitor.
#pragma once

#include <cstddef>

namespace voq::platform {

// Fills `size` bytes (at most 256) from getrandom(2), waiting for the
// kernel's pool only before it was ever seeded. False when the kernel gives
// none: an id is then not made at all rather than made guessable.
bool FillRandom(void* out, size_t size);

}  // namespace voq::platform
