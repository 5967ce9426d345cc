// Work left for the end of the process.
#pragma once

namespace voq::platform {

// Runs `hook` when the process ends normally (exit, or a return from main),
// not when it is killed. False when it cannot be registered.
bool RunAtExit(void (*hook)());

}  // namespace voq::platform
