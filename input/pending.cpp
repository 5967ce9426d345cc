#include "input/functions.h"

namespace voq::input {

// Not yet built: the result is the empty string and nothing is set.
void VoqParse(Call&) {}
void VoqQEnv(Call&) {}

}  // namespace voq::input
