// The files an upload is stored in: created in the uploads directory under
// names of the package's own, listed while the process lives, removed when
// it ends. A file's name carries the host that made it and the id of its
// process there, so that the files of a process that was killed (and so
// never removed its own) can be told from those of one still running, and
// swept, and a directory that several hosts or containers share keeps
// every other host's files, whose process ids mean nothing here.
#pragma once

#include <cstddef>
#include <string_view>

namespace voq::platform {

enum class UploadOpen { kOpened, kCannotStore, kNoMemory };

// What the store keeps while the process lives: the files made and not yet
// removed, newest first, and whether their removal at exit is registered.
// The body's parser reaches the store from deep inside a call, so the
// functions below all work on the process's one list; the process state
// holds it through ProcessUploads().
struct Upload;
struct UploadList {
  Upload* newest = nullptr;
  bool removal_registered = false;
};
UploadList& ProcessUploads();

// The host's mark in upload names: 16 hexadecimal digits of a hash of the
// kernel's boot id and the process id namespace, the two things that make
// a process id mean one process (a hostname may be shared, and containers
// on one kernel share its boot id but not their process ids). Read once;
// all zeros while they cannot be read, which marks files no sweep removes.
const char* UploadHost();

// Creates a fresh file in `dir` (exclusively, never through a link,
// readable by the process's user alone), named
// voq-upload-<host>-<process id>-<128 random bits in hexadecimal>, and lists
// it for removal at once. With `sweep_first`, the directory is swept first
// (SweepUploads). On kOpened, *fd is open for writing and *path stays valid
// until the file is removed.
UploadOpen CreateUpload(std::string_view dir, bool sweep_first, int* fd, const char** path);

// Writes all of `data`; false when the file cannot take it.
bool WriteUpload(int fd, const char* data, size_t size);
// Closes a file made by CreateUpload; false when the close reports an error.
bool CloseUpload(int fd);

// The list's state now: RemoveUploadsSince(mark) removes what is made after.
const void* UploadMark();
void RemoveUploadsSince(const void* mark);
// Removes every file still listed. The first file made registers this to
// run at exit; tests call it directly. A file the program renamed away is no
// longer there and is left alone.
void RemoveUploads();
int UploadCount();

// Extension: whether `path` is, byte for byte, the path of a file this
// process stored and has not yet removed or given away; and its removal from
// the list once it is kept elsewhere (VOQKeep), so that nothing at that path
// is removed later.
bool IsListedUpload(std::string_view path);
void ForgetUpload(std::string_view path);

// Removes from `dir` this host's voq-upload-<host>-<pid>-<hex> files whose
// process no longer exists (the host says it has no such process). Files of
// other names (the older voq-upload-<pid>-<hex> among them), of another
// host, of this process, or of a process that exists (even one of another
// user) stay, and so does everything while this host's mark is unknown.
// Returns the count removed.
int SweepUploads(std::string_view dir);

}  // namespace voq::platform
