/*
 * Gives a result its storage, in place or in an owned heap block by size, and frees that block.
 */
#include "frame/voqserv.h"
#include "platform/memory.h"

namespace voq {

char* Result::Open(size_t size) {
  ReleaseLong();
  length_ = 0;
  if (size <= kCapacity) {
    length_ = size;
    return text_;
  }
  long_ = static_cast<char*>(AllocateUnfilled(size));
  if (long_ == nullptr) return nullptr;
  length_ = size;
  return long_;
}

void Result::ReleaseLongBlock() {
  Release(long_);
  // Null makes text() read text_ again and prevents a second release.
  long_ = nullptr;
}

}  // namespace voq
