// The package's heap. Every block the package allocates comes from here, so
// that a test can make the Nth allocation fail and can see what is still held.
#pragma once

#include <cstddef>

namespace voq {

// A zero-filled block of `size` bytes (at least one byte is reserved), or null
// when memory runs out. Release it with Release().
void* Allocate(size_t size);

// The same without the zeroes, for a block that its owner fills before it
// reads any of it.
void* AllocateUnfilled(size_t size);

// Releases a block from Allocate(); null is accepted.
void Release(void* block);

// Fault seam for tests: allocations are numbered from 1 after Arm().
struct AllocationFaults {
  long fail_at = 0;        // the allocation number that fails; 0 means none
  bool fail_after = false; // every allocation from fail_at on fails as well
  long count = 0;          // allocations attempted since Arm()
  long outstanding = 0;    // blocks allocated and not yet released

  void Arm(long nth, bool persistent = false) {
    fail_at = nth;
    fail_after = persistent;
    count = 0;
  }
  void Disarm() { fail_at = 0; }
};

AllocationFaults& allocation_faults();

}  // namespace voq
