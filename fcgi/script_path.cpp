/*
 * Turns the server's name for a program into a resolved path, or into a refusal with its reason.
 * The name first loses any proxy prefix; then root and program are both resolved, so that links
 * and .. steps cannot hide where a file really is. File type and extension are judged on the
 * resolved file too, not on the name requested.
 */
#include "fcgi/script_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace voq::fcgi {

const char* PlainScriptFilename(const char* filename) {
  static const char kProxyPrefix[] = "proxy:fcgi://";
  if (!filename || std::strncmp(filename, kProxyPrefix, sizeof kProxyPrefix - 1) != 0)
    return filename;
  const char* path = std::strchr(filename + sizeof kProxyPrefix - 1, '/');
  if (!path) return "";
  // The handler's address ends in a slash of its own before the path's.
  while (path[0] == '/' && path[1] == '/') ++path;
  return path;
}

Verdict CheckScript(const char* root, const char* filename, const std::string& extension,
                    Script& script, std::string& why) {
  filename = PlainScriptFilename(filename);
  if (!filename || *filename == '\0') {
    why = "the request names no program (SCRIPT_FILENAME)";
    return Verdict::kNotFound;
  }
  if (!root || *root == '\0') {
    why = "the request has no document root (DOCUMENT_ROOT), so no program may run";
    return Verdict::kForbidden;
  }
  char resolved_root[PATH_MAX];
  if (!realpath(root, resolved_root)) {
    why = std::string("the document root ") + root + " cannot be resolved: " + std::strerror(errno);
    return Verdict::kForbidden;
  }
  char resolved[PATH_MAX];
  if (!realpath(filename, resolved)) {
    // Kept at once, since building the message may change errno before the verdict is chosen from
    // it.
    int error = errno;
    why = std::string("the program ") + filename + " cannot be resolved: " + std::strerror(error);
    return error == ENOENT || error == ENOTDIR ? Verdict::kNotFound : Verdict::kForbidden;
  }
  std::size_t root_length = std::strlen(resolved_root);
  if (root_length == 1) root_length = 0;  // the root directory itself: everything is under it
  // The slash test keeps a root of /srv/www from matching /srv/www2/a.rexx, where the next
  // character is 2.
  if (std::strncmp(resolved, resolved_root, root_length) != 0 || resolved[root_length] != '/') {
    why = std::string("the program ") + filename + " is outside the document root " + root;
    return Verdict::kForbidden;
  }
  if (stat(resolved, &script.status) != 0) {
    why = std::string("the program ") + filename + " cannot be read: " + std::strerror(errno);
    return Verdict::kForbidden;
  }
  if (!S_ISREG(script.status.st_mode)) {
    why = std::string("the program ") + filename + " is not a regular file";
    return Verdict::kForbidden;
  }
  std::size_t length = std::strlen(resolved);
  const char* name = std::strrchr(resolved, '/') + 1;
  std::size_t name_length = resolved + length - name;
  // A name that is only the extension is refused too; the length test also keeps memcmp inside the
  // name.
  if (name_length <= extension.size() ||
      std::memcmp(resolved + length - extension.size(), extension.data(), extension.size()) != 0) {
    why = std::string("the program ") + filename + " does not end in " + extension;
    return Verdict::kForbidden;
  }
  // Set only on kRun: after a refusal, path and directory still hold an earlier request's values.
  script.path.assign(resolved, length);
  // For /a.rexx the directory is the single slash, not an empty string.
  script.directory.assign(resolved, name - 1 == resolved ? 1 : name - 1 - resolved);
  return Verdict::kRun;
}

}  // namespace voq::fcgi
