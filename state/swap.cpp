#include <fcntl.h>

#include <cstring>

#include "frame/messages.h"
#include "platform/file_ops.h"
#include "platform/host_path.h"
#include "platform/memory.h"
#include "state/functions.h"

namespace voq::state {

namespace {

using platform::file_ops;

constexpr std::string_view kSwapControlBlock = "\\VOQ\\SWAP\\SCB";

// Reads the whole file into `block`; false when it ends or fails early.
bool ReadWhole(int fd, char* block, size_t size) {
  size_t total = 0;
  while (total < size) {
    long n = file_ops().read(fd, block + total, size - total);
    if (n <= 0) return false;
    total += static_cast<size_t>(n);
  }
  return true;
}

// Reads the open control block file. The package defines no use for the
// block, so it is released again, and the result stays empty on success.
void ReadControlBlock(Call& call, int fd, std::string_view path) {
  // A file whose size cannot be learnt cannot be read whole; it is no want
  // of memory.
  struct stat info;
  if (file_ops().fstat(fd, &info) != 0) {
    Report(call, kMsgSwapCannotOpen, path);
    return;
  }
  size_t size = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  // An empty file asks for a block of 0 bytes, which counts as no memory.
  char* block = size != 0 ? static_cast<char*>(Allocate(size)) : nullptr;
  if (block == nullptr) {
    Report(call, kMsgNoMemory);
    return;
  }
  if (!ReadWhole(fd, block, size)) Report(call, kMsgSwapCannotOpen, path);
  Release(block);
}

}  // namespace

void VoqSwapCreate(Call& call, const SiteConfig& site) {
  std::string_view drive = site.DataDrive();
  char path[platform::HostPath::kCapacity + 16];
  if (drive.size() + kSwapControlBlock.size() >= sizeof path) return;  // no such file can be opened
  std::memcpy(path, drive.data(), drive.size());
  std::memcpy(path + drive.size(), kSwapControlBlock.data(), kSwapControlBlock.size());
  std::string_view package_path(path, drive.size() + kSwapControlBlock.size());

  platform::HostPath mapped;
  if (!platform::MapHostPath(package_path, &mapped)) return;
  // O_NONBLOCK: a pipe put where the file belongs must not hang the request.
  int fd = file_ops().open(mapped.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return;  // a missing control block is not reported
  ReadControlBlock(call, fd, package_path);
  file_ops().close(fd);
}

// The rest of the swap facility does nothing: the result is empty and the
// message variables keep their values.
void VoqSwapIn(Call&) {}
void VoqSwapOut(Call&) {}
void VoqSwapPurge(Call&) {}

}  // namespace voq::state
