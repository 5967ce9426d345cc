// What the header block carries for another part of the package: the
// session's cookie, which only the session knows is due. The block asks once
// its own checks have passed, so whatever the hook does is followed by the
// block itself.
#pragma once

#include <ctime>

#include "frame/buffer.h"
#include "frame/voqserv.h"

namespace voq {

class HeaderHook {
 public:
  virtual ~HeaderHook() = default;
  // Appends the lines due, each ended by a line feed, to `lines`, and takes
  // the block as written; false when memory runs out.
  virtual bool AppendLines(Environment& env, time_t now, Buffer& lines) = 0;
};

}  // namespace voq
