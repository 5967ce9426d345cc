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

}  // namespace

bool MapHostPath(std::string_view path, HostPath* out, size_t fold_from) {
  if (path.find('\0') != std::string_view::npos) return false;
  bool has_drive = path.size() >= 2 && path[1] == ':' &&
                   ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (has_drive) {
    path.remove_prefix(2);
    fold_from = fold_from == kNoFold ? kNoFold : (fold_from > 2 ? fold_from - 2 : 0);
  }
  if (path.empty() || path.size() >= HostPath::kCapacity) return false;

  char* text = out->text_;
  for (size_t i = 0; i < path.size(); ++i) text[i] = path[i] == '\\' ? '/' : path[i];
  text[path.size()] = '\0';
  out->size_ = path.size();
  if (Exists(text)) return true;

  if (fold_from < path.size()) {
    char folded[HostPath::kCapacity];
    std::memcpy(folded, text, path.size() + 1);
    for (size_t i = fold_from; i < path.size(); ++i) folded[i] = UpperAscii(folded[i]);
    if (std::memcmp(folded, text, path.size()) != 0 && Exists(folded)) {
      std::memcpy(text, folded, path.size());
      return true;
    }
  }

  // Component boundaries: starts[k] is where component k begins.
  size_t starts[HostPath::kCapacity / 2 + 1];
  size_t count = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (text[i] != '/' && (i == 0 || text[i - 1] == '/')) starts[count++] = i;

  // The longest prefix that exists, found from the end: usually the directory
  // is there and only the last name differs in case.
  size_t first_missing = count;
  while (first_missing > 0) {
    size_t end = starts[first_missing - 1];
    while (end < path.size() && text[end] != '/') ++end;
    char saved = text[end];
    text[end] = '\0';
    bool exists = Exists(text);
    text[end] = saved;
    if (exists) break;
    --first_missing;
  }

  for (size_t k = first_missing; k < count; ++k) {
    size_t start = starts[k];
    size_t end = start;
    while (end < path.size() && text[end] != '/') ++end;
    char saved = text[end];
    text[end] = '\0';
    bool present = Exists(text) || MatchInDirectory(text, start, end - start);
    text[end] = saved;
    if (!present) break;  // nothing below a missing directory can exist
  }
  return true;
}

}  // namespace voq::platform
