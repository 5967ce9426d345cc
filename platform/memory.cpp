#include "platform/memory.h"

#include <cstdlib>

namespace voq {

namespace {
AllocationFaults faults;
}

AllocationFaults& allocation_faults() { return faults; }

void* Allocate(size_t size) {
  long n = ++faults.count;
  if (faults.fail_at != 0 && (n == faults.fail_at || (faults.fail_after && n > faults.fail_at)))
    return nullptr;
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block != nullptr) ++faults.outstanding;
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  --faults.outstanding;
  std::free(block);
}

}  // namespace voq
