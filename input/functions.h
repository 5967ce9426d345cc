// The request-input package functions.
#pragma once

#include "frame/voqserv.h"

namespace voq::input {

// Reads the request's form data into REXX variables.
void VoqParse(Call& call);
// Reports the CGI environment on standard output or in a stem.
void VoqQEnv(Call& call);

}  // namespace voq::input
