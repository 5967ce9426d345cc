/*
 * Puts a shared fault counter in front of the C heap and tallies the blocks still held.
 */
#include "platform/memory.h"

#include <cstdlib>

namespace voq {

namespace {
AllocationFaults faults;
}

AllocationFaults& allocation_faults() { return faults; }

namespace {

bool Fails() {
  long n = ++faults.count;
  // After Arm(2, true), call 1 passes and calls 2 and 3 fail.
  return faults.fail_at != 0 && (n == faults.fail_at || (faults.fail_after && n > faults.fail_at));
}

void* Counted(void* block) {
  if (block != nullptr) ++faults.outstanding;
  return block;
}

}  // namespace

// A zero size becomes 1, since calloc may answer zero with null, which here means failure.
void* Allocate(size_t size) { return Fails() ? nullptr : Counted(std::calloc(1, size == 0 ? 1 : size)); }

void* AllocateUnfilled(size_t size) { return Fails() ? nullptr : Counted(std::malloc(size == 0 ? 1 : size)); }

void Release(void* block) {
  if (block == nullptr) return;
  --faults.outstanding;
  std::free(block);
}

}  // namespace voq
