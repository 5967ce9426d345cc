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
  friend bool MapHostPath(std::string_view path, HostPath* out, size_t fold_from);
  friend bool MapHostPathAsWritten(std::string_view path, HostPath* out);
  char text_[kCapacity];
  size_t size_ = 0;
};

// No part of the path is tried upper-cased (MapHostPath's `fold_from`).
inline constexpr size_t kNoFold = static_cast<size_t>(-1);

// Maps `path` onto the host: every "\" becomes "/" and a leading drive
// designator (a letter and ":") is dropped. Then the first of these that
// exists is taken:
//   1. the path as written;
//   2. with `fold_from` given, the path with its letters from that offset on
//      upper-cased (the form in which the package builds a page's path, so
//      that files named in capitals open as quickly as they always did);
//   3. component by component, from the first on: a component as written,
//      else the first in byte order of its directory's entries that match it
//      without regard to the case of a to z. A directory settled is not gone
//      back on. A component that matches nothing keeps its name, so a file
//      created new is named as written.
// Returns false when the path holds a zero byte or does not fit.
bool MapHostPath(std::string_view path, HostPath* out, size_t fold_from = kNoFold);

// The same without the search: for names the package makes itself (a
// session's file), where a missing file is the common case and a search of
// its directory's entries for it would cost each such open a listing.
bool MapHostPathAsWritten(std::string_view path, HostPath* out);

}  // namespace voq::platform
