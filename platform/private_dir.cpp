/*
 * Makes and lists directories through file_ops() after mapping the package path to a host name,
 * keeping no state between calls.
 */
#include "platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_ops.h"
#include "platform/host_path.h"

namespace voq::platform {

namespace {

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

}  // namespace

DirOutcome MakePrivateDirectory(std::string_view path) {
  HostPath host;
  if (!MapHostPath(path, &host)) return DirOutcome::kFailed;
  const FileOps& ops = file_ops();
  struct stat info;
  // lstat looks at the name itself, so a symbolic link reaches the owner check below instead of
  // being followed unseen.
  if (ops.lstat(host.c_str(), &info) != 0) {
    if (errno != ENOENT) return DirOutcome::kFailed;
    if (ops.make_dir(host.c_str(), 0700) == 0) return DirOutcome::kReady;
    // The name itself was just found missing, so ENOENT now means a directory above it is: making
    // a/b without a gives kNoParent.
    if (errno == ENOENT) return DirOutcome::kNoParent;
    if (errno != EEXIST) return DirOutcome::kFailed;
    if (ops.lstat(host.c_str(), &info) != 0) return DirOutcome::kFailed;  // made by another process meanwhile
  }
  if (S_ISLNK(info.st_mode)) {
    if (!TrustedOwner(info.st_uid)) return DirOutcome::kUntrusted;
    // Refills info from the link's target, which the S_ISDIR test below then judges; a dangling
    // link ends here as kFailed.
    if (ops.stat(host.c_str(), &info) != 0) return DirOutcome::kFailed;
  }
  return S_ISDIR(info.st_mode) ? DirOutcome::kReady : DirOutcome::kUntrusted;
}

bool ListDirectory(std::string_view path, void (*each)(void* context, const char* name), void* context) {
  HostPath host;
  if (!MapHostPathAsWritten(path, &host)) return false;
  DIR* listing = file_ops().open_dir(host.c_str());
  if (listing == nullptr) return false;
  while (const struct dirent* entry = file_ops().read_dir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // The name lies in the directory entry, which the next read may overwrite, so the callback
    // must copy what it keeps.
    each(context, name);
  }
  file_ops().close_dir(listing);
  return true;
}

}  // namespace voq::platform
