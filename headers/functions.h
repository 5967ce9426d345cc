// The response-header package function.
#pragma once

#include "frame/voqserv.h"

namespace voq::headers {

// Writes the HTTP header block to standard output or into a stem.
void VoqUtils(Call& call);

}  // namespace voq::headers
