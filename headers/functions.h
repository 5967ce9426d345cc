// The response-header package function.
#pragma once

#include "frame/header_hook.h"
#include "frame/voqserv.h"

namespace voq::headers {

// Writes the HTTP header block to standard output or into a stem.
void VoqUtils(Call& call);
// The same with the lines of `hook` (the session's cookie, when a session
// is open; null for none) after the Set-Cookie lines of the options.
void VoqUtilsWith(Call& call, HeaderHook* hook);

}  // namespace voq::headers
