// Which file a request may run: the program SCRIPT_FILENAME names, when it
// is a regular file inside DOCUMENT_ROOT with the pool's extension.
#pragma once

#include <sys/stat.h>

#include <string>

namespace voq::fcgi {

enum class Verdict { kRun, kNotFound, kForbidden };

struct Script {
  std::string path;       // resolved: no symbolic link, no . or .. left
  std::string directory;  // the directory the program runs in
  struct stat status;     // of the resolved file, to tell a changed program
};

// Apache's mod_proxy_fcgi names the program proxy:fcgi://HOST/PATH (its
// handler's address before the file's path): the path alone is what a CGI
// server gives, and what the program must see. Any other name comes back as
// it is; a proxy name without a path gives "", which names no program.
const char* PlainScriptFilename(const char* filename);

// Resolves filename (symbolic links followed) and checks it against the
// resolved root. A name that does not lead to a file is not_found; one
// outside the root, not a regular file, or not ending in the extension is
// forbidden. why says which, for the server's error log.
Verdict CheckScript(const char* root, const char* filename, const std::string& extension,
                    Script& script, std::string& why);

}  // namespace voq::fcgi
