#include "fcgi/script_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace voqfcgi {

const char* plain_script_filename(const char* filename) {
  static const char prefix[] = "proxy:fcgi://";
  if (!filename || std::strncmp(filename, prefix, sizeof prefix - 1) != 0) return filename;
  const char* path = std::strchr(filename + sizeof prefix - 1, '/');
  if (!path) return "";
  // The handler's address ends in a slash of its own before the path's.
  while (path[0] == '/' && path[1] == '/') ++path;
  return path;
}

Verdict check_script(const char* root, const char* filename, const std::string& extension,
                     Script& script, std::string& why) {
  filename = plain_script_filename(filename);
  if (!filename || *filename == '\0') {
    why = "the request names no program (SCRIPT_FILENAME)";
    return Verdict::not_found;
  }
  if (!root || *root == '\0') {
    why = "the request has no document root (DOCUMENT_ROOT), so no program may run";
    return Verdict::forbidden;
  }
  char resolved_root[PATH_MAX];
  if (!realpath(root, resolved_root)) {
    why = std::string("the document root ") + root + " cannot be resolved: " + std::strerror(errno);
    return Verdict::forbidden;
  }
  char resolved[PATH_MAX];
  if (!realpath(filename, resolved)) {
    int error = errno;
    why = std::string("the program ") + filename + " cannot be resolved: " + std::strerror(error);
    return error == ENOENT || error == ENOTDIR ? Verdict::not_found : Verdict::forbidden;
  }
  std::size_t root_length = std::strlen(resolved_root);
  if (root_length == 1) root_length = 0;  // the root directory itself: everything is under it
  if (std::strncmp(resolved, resolved_root, root_length) != 0 || resolved[root_length] != '/') {
    why = std::string("the program ") + filename + " is outside the document root " + root;
    return Verdict::forbidden;
  }
  if (stat(resolved, &script.status) != 0) {
    why = std::string("the program ") + filename + " cannot be read: " + std::strerror(errno);
    return Verdict::forbidden;
  }
  if (!S_ISREG(script.status.st_mode)) {
    why = std::string("the program ") + filename + " is not a regular file";
    return Verdict::forbidden;
  }
  std::size_t length = std::strlen(resolved);
  const char* name = std::strrchr(resolved, '/') + 1;
  std::size_t name_length = resolved + length - name;
  if (name_length <= extension.size() ||
      std::memcmp(resolved + length - extension.size(), extension.data(), extension.size()) != 0) {
    why = std::string("the program ") + filename + " does not end in " + extension;
    return Verdict::forbidden;
  }
  script.path.assign(resolved, length);
  script.directory.assign(resolved, name - 1 == resolved ? 1 : name - 1 - resolved);
  return Verdict::run;
}

}  // namespace voqfcgi
