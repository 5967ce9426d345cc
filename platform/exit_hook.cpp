#include "platform/exit_hook.h"

#include <stdlib.h>

namespace voq::platform {

namespace {

void Trampoline(int, void* hook) { reinterpret_cast<void (*)()>(hook)(); }

}  // namespace

bool RunAtExit(void (*hook)()) {
  // on_exit rather than atexit: the library is linked without the start
  // files that define the handle atexit needs in a shared object. The
  // library stays mapped after an unload (linked with -z nodelete), so the
  // hook is still there when the process ends.
  return on_exit(Trampoline, reinterpret_cast<void*>(hook)) == 0;
}

}  // namespace voq::platform
