// Paths as the package builds them ("C:\WWW\HTML\INDEX.HTML", drive +
// "\VOQ\COUNTERS") mapped onto this host's file system when a file is opened.
// Messages always show the package's own form.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

namespace voq::platform {

class HostPath {
 public:
  static constexpr size_t kCapacity = PATH_MAX;

  const char* c_str() const { return text_; }
  std::string_view view() const { return std::string_view(text_, size_); }

 private:
  friend bool MapHostPath(std::string_view path, HostPath* out);
  char text_[kCapacity];
  size_t size_ = 0;
};

// Maps `path` onto the host: every "\" becomes "/", a leading drive
// designator (a letter and ":") is dropped, and each component that does not
// exist as written is matched without regard to the case of a to z among its
// directory's entries: a name as written always comes first, and of several
// matches the first in byte order wins. Components are settled from the
// first one on, and a directory settled is not gone back on. A component that
// matches nothing keeps its name, so a file created new is named as written.
// Returns false when the path holds a zero byte or does not fit.
bool MapHostPath(std::string_view path, HostPath* out);

}  // namespace voq::platform
