#include "platform/host_path.h"

#include <dirent.h>

#include <cstring>

#include "platform/ascii.h"
#include "platform/file_ops.h"

namespace voq::platform {

namespace {

bool Exists(const char* path) {
  struct stat info;
  return file_ops().stat(path, &info) == 0;
}

// Replaces text[start, start + size) with the directory entry that matches it
// without regard to case. Of several matches the smallest name wins, so that
// the choice does not depend on the order in which the directory lists them.
// Case folding keeps the length, so the entry fits in place.
bool MatchInDirectory(char* text, size_t start, size_t size) {
  // The directory is all before the component, less the "/" that ends it;
  // the root keeps its "/".
  char dir_path[HostPath::kCapacity];
  size_t dir_size = start == 0 ? 0 : (start == 1 ? 1 : start - 1);
  if (dir_size == 0) {
    std::memcpy(dir_path, ".", 2);
  } else {
    std::memcpy(dir_path, text, dir_size);
    dir_path[dir_size] = '\0';
  }
  DIR* dir = opendir(dir_path);
  if (dir == nullptr) return false;

  char best[NAME_MAX + 1] = "";
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (!SameWord(entry->d_name, std::string_view(text + start, size))) continue;
    if (!found || std::strcmp(entry->d_name, best) < 0) {
      std::memcpy(best, entry->d_name, size + 1);
      found = true;
    }
  }
  closedir(dir);
  if (found) std::memcpy(text + start, best, size);
  return found;
}

// The package's form of `path` in the host's: the drive designator dropped
// (and `*fold_from` moved with it), every "\" a "/". False when nothing is
// left, or too much to fit.
bool WriteHostForm(std::string_view path, size_t* fold_from, char* text, size_t* size) {
  bool has_drive = path.size() >= 2 && path[1] == ':' &&
                   ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (has_drive) {
    path.remove_prefix(2);
    *fold_from = *fold_from == kNoFold ? kNoFold : (*fold_from > 2 ? *fold_from - 2 : 0);
  }
  if (path.empty() || path.size() >= HostPath::kCapacity) return false;
  for (size_t i = 0; i < path.size(); ++i) text[i] = path[i] == '\\' ? '/' : path[i];
  text[path.size()] = '\0';
  *size = path.size();
  return true;
}

// Whether the path exists with its letters from `fold_from` on upper-cased;
// when it does, `text` is left so.
bool ExistsFolded(char* text, size_t size, size_t fold_from) {
  if (fold_from >= size) return false;
  char folded[HostPath::kCapacity];
  std::memcpy(folded, text, size + 1);
  for (size_t i = fold_from; i < size; ++i) folded[i] = UpperAscii(folded[i]);
  if (std::memcmp(folded, text, size) == 0 || !Exists(folded)) return false;
  std::memcpy(text, folded, size);
  return true;
}

// Where the component that begins at `start` ends: its "/" or the path's end.
size_t ComponentEnd(const char* text, size_t size, size_t start) {
  size_t end = start;
  while (end < size && text[end] != '/') ++end;
  return end;
}

// Whether the path up to `end` exists.
bool ExistsUpTo(char* text, size_t end) {
  char saved = text[end];
  text[end] = '\0';
  bool exists = Exists(text);
  text[end] = saved;
  return exists;
}

// Settles the path's components in turn against their directories'
// entries, from the first that does not exist as written.
void MatchComponents(char* text, size_t size) {
  // Component boundaries: starts[k] is where component k begins.
  size_t starts[HostPath::kCapacity / 2 + 1];
  size_t count = 0;
  for (size_t i = 0; i < size; ++i)
    if (text[i] != '/' && (i == 0 || text[i - 1] == '/')) starts[count++] = i;

  // The longest prefix that exists, found from the end: usually the directory
  // is there and only the last name differs in case.
  size_t first_missing = count;
  while (first_missing > 0 && !ExistsUpTo(text, ComponentEnd(text, size, starts[first_missing - 1]))) --first_missing;

  for (size_t k = first_missing; k < count; ++k) {
    size_t start = starts[k];
    size_t end = ComponentEnd(text, size, start);
    char saved = text[end];
    text[end] = '\0';
    bool present = Exists(text) || MatchInDirectory(text, start, end - start);
    text[end] = saved;
    if (!present) break;  // nothing below a missing directory can exist
  }
}

}  // namespace

bool MapHostPath(std::string_view path, HostPath* out, size_t fold_from) {
  if (path.find('\0') != std::string_view::npos) return false;
  char* text = out->text_;
  if (!WriteHostForm(path, &fold_from, text, &out->size_)) return false;
  if (Exists(text) || ExistsFolded(text, out->size_, fold_from)) return true;
  MatchComponents(text, out->size_);
  return true;
}

bool MapHostPathAsWritten(std::string_view path, HostPath* out) {
  if (path.find('\0') != std::string_view::npos) return false;
  size_t fold_from = kNoFold;
  return WriteHostForm(path, &fold_from, out->text_, &out->size_);
}

}  // namespace voq::platform
