#include "platform/upload_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/ascii.h"
#include "platform/exit_hook.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

namespace voq::platform {

struct Upload {
  Upload* next;
  char path[1];  // zero-terminated, as long as the block allows
};

namespace {

constexpr std::string_view kPrefix = "voq-upload-";
constexpr size_t kRandomBytes = 16;
constexpr size_t kLongestPid = 10;  // a pid_t in decimal
constexpr size_t kHostDigits = 16;
constexpr size_t kLongestName = kPrefix.size() + kHostDigits + 1 + kLongestPid + 1 + 2 * kRandomBytes;

UploadList uploads;  // constant-initialised
char host[kHostDigits + 1] = "0000000000000000";  // constant-initialised; filled once known
bool host_known = false;

// Adds what `path` holds (a file's first bytes, or a link's target) to the
// hash; false when it cannot be read.
bool HashFileText(const char* path, bool is_link, uint64_t* hash) {
  char text[128];
  long n;
  if (is_link) {
    n = file_ops().read_link(path, text, sizeof text);
  } else {
    int fd = file_ops().open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    n = file_ops().read(fd, text, sizeof text);
    file_ops().close(fd);
  }
  if (n <= 0) return false;
  for (long i = 0; i < n; ++i) *hash = (*hash ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ULL;  // FNV-1a
  *hash = (*hash ^ '\n') * 0x100000001b3ULL;
  return true;
}

void RemoveAtExit() { RemoveUploads(); }

char* PutDecimal(char* p, unsigned long n) {
  char digits[24];
  size_t k = 0;
  do digits[k++] = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  while (k > 0) *p++ = digits[--k];
  return p;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The process id in a file name of this host's, or 0 when the name is
// another's or not of ours.
long OwnerOf(const char* name, const char* own_host) {
  size_t n = std::strlen(name);
  if (n <= kPrefix.size() + kHostDigits + 1 || std::memcmp(name, kPrefix.data(), kPrefix.size()) != 0) return 0;
  const char* p = name + kPrefix.size();
  if (std::memcmp(p, own_host, kHostDigits) != 0 || p[kHostDigits] != '-') return 0;
  p += kHostDigits + 1;
  const char* first = p;
  long pid = 0;
  size_t digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (digits == kLongestPid) return 0;
    pid = pid * 10 + (*p - '0');
  }
  if (digits == 0 || *first == '0' || *p != '-') return 0;
  ++p;
  size_t hex = 0;
  for (; IsLowerHex(*p); ++p) ++hex;
  if (*p != '\0' || hex != 2 * kRandomBytes) return 0;
  return pid;
}

}  // namespace

const char* UploadHost() {
  if (host_known) return host;
  uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a's offset basis
  if (HashFileText("/proc/sys/kernel/random/boot_id", false, &hash) &&
      HashFileText("/proc/self/ns/pid", true, &hash)) {
    for (size_t i = kHostDigits; i-- > 0; hash >>= 4) host[i] = kHexLower[hash & 15];
    host_known = true;
  }
  return host;
}

UploadOpen CreateUpload(std::string_view dir, bool sweep_first, int* fd, const char** path) {
  *fd = -1;
  if (sweep_first) SweepUploads(dir);
  unsigned char random[kRandomBytes];
  int source = file_ops().open("/dev/urandom", O_RDONLY | O_CLOEXEC, 0);
  if (source < 0) return UploadOpen::kCannotStore;
  long got = file_ops().read(source, random, sizeof random);
  file_ops().close(source);
  if (got != static_cast<long>(sizeof random)) return UploadOpen::kCannotStore;

  bool slash = !dir.empty() && dir.back() == '/';
  const char* own_host = UploadHost();
  size_t size = dir.size() + 1 + kLongestName;
  auto* u = static_cast<Upload*>(Allocate(sizeof(Upload) + size));
  if (u == nullptr) return UploadOpen::kNoMemory;
  char* p = u->path;
  std::memcpy(p, dir.data(), dir.size());
  p += dir.size();
  if (!slash) *p++ = '/';
  std::memcpy(p, kPrefix.data(), kPrefix.size());
  p += kPrefix.size();
  std::memcpy(p, own_host, kHostDigits);
  p += kHostDigits;
  *p++ = '-';
  p = PutDecimal(p, static_cast<unsigned long>(getpid()));
  *p++ = '-';
  for (unsigned char byte : random) {
    *p++ = kHexLower[byte >> 4];
    *p++ = kHexLower[byte & 15];
  }
  *p = '\0';
  *fd = file_ops().open(u->path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (*fd < 0) {
    Release(u);
    return UploadOpen::kCannotStore;
  }
  // Listed the moment it exists, so that no path leads to a file left.
  u->next = uploads.newest;
  uploads.newest = u;
  if (!uploads.removal_registered) uploads.removal_registered = RunAtExit(RemoveAtExit);
  *path = u->path;
  return UploadOpen::kOpened;
}

bool WriteUpload(int fd, const char* data, size_t size) { return WriteAll(fd, data, size); }

bool CloseUpload(int fd) { return file_ops().close(fd) == 0; }

UploadList& ProcessUploads() { return uploads; }

const void* UploadMark() { return uploads.newest; }

void RemoveUploadsSince(const void* mark) {
  while (uploads.newest != nullptr && uploads.newest != mark) {
    Upload* u = uploads.newest;
    uploads.newest = u->next;
    file_ops().unlink(u->path);
    Release(u);
  }
}

void RemoveUploads() { RemoveUploadsSince(nullptr); }

int UploadCount() {
  int n = 0;
  for (Upload* u = uploads.newest; u != nullptr; u = u->next) ++n;
  return n;
}

bool IsListedUpload(std::string_view path) {
  for (Upload* u = uploads.newest; u != nullptr; u = u->next)
    if (path == u->path) return true;
  return false;
}

void ForgetUpload(std::string_view path) {
  for (Upload** link = &uploads.newest; *link != nullptr; link = &(*link)->next) {
    if (path != (*link)->path) continue;
    Upload* u = *link;
    *link = u->next;
    Release(u);
    return;
  }
}

int SweepUploads(std::string_view dir) {
  // The directory's name and an entry's, joined; names of ours are short.
  char path[4096];
  // Without this host's mark no file can be told to be this host's.
  const char* own_host = UploadHost();
  if (!host_known || dir.empty() || dir.size() + 1 + kLongestName + 1 > sizeof path) return 0;
  std::memcpy(path, dir.data(), dir.size());
  size_t base = dir.size();
  if (path[base - 1] != '/') path[base++] = '/';
  path[base] = '\0';
  DIR* listing = file_ops().open_dir(path);
  if (listing == nullptr) return 0;
  const long self = static_cast<long>(getpid());
  int removed = 0;
  while (const struct dirent* entry = file_ops().read_dir(listing)) {
    long pid = OwnerOf(entry->d_name, own_host);
    if (pid == 0 || pid == self) continue;
    // No such process: the file's maker is gone, killed before it could
    // remove it. EPERM says the process exists under another user.
    if (file_ops().signal(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::memcpy(path + base, entry->d_name, std::strlen(entry->d_name) + 1);
    if (file_ops().unlink(path) == 0) ++removed;
  }
  file_ops().close_dir(listing);
  return removed;
}

}  // namespace voq::platform
