#include "headers/functions.h"

namespace voq::headers {

// Not yet built: the result is the empty string and nothing is set.
void VoqUtils(Call&) {}

}  // namespace voq::headers
