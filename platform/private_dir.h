// Directories that hold one user's private files (the session files): made
// on demand with mode 0700, listed for the sweep.
#pragma once

#include <cstddef>
#include <string_view>

namespace voq::platform {

enum class DirOutcome {
  kReady,          // the directory is there (made now or before)
  kNoParent,       // the directory above it does not exist
  kUntrusted,      // the name is a link that another user made, or no directory
  kFailed,         // it cannot be made
};

// Makes the directory `path` (package form) with mode 0700 unless it is
// there already. A name that is a symbolic link is used only when this
// process's user (or root) made it, as LockedFile follows links.
DirOutcome MakePrivateDirectory(std::string_view path);

// Calls `each(context, name)` for every entry of the directory `path`
// (package form, taken as written: a directory that is not there is not
// searched for) but "." and ".."; false when it cannot be listed.
bool ListDirectory(std::string_view path, void (*each)(void* context, const char* name), void* context);

}  // namespace voq::platform
