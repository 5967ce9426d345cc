#include "input/name_groups.h"

#include <cstring>

#include "platform/memory.h"

namespace voq::input {

namespace {

bool SameName(const FormItem& a, const FormItem& b) {
  // Names of one length in a form often differ in their last character
  // ("q01", "q02"): looking at it first spares most comparisons.
  size_t n = a.nameLength;
  return n == b.nameLength && (n == 0 || (a.name[n - 1] == b.name[n - 1] && std::memcmp(a.name, b.name, n) == 0));
}

// FNV-1a, started from `seed`. The seed is where the table lies, which the
// system places differently in every process, so that names chosen to meet
// in one slot in one process need not meet in the next.
uint32_t NameHash(const FormItem& item, uint32_t seed) {
  uint32_t hash = seed;
  for (uint32_t i = 0; i < item.nameLength; ++i) hash = (hash ^ static_cast<unsigned char>(item.name[i])) * 16777619u;
  return hash ^ (hash >> 15);
}

}  // namespace

NameGroups::~NameGroups() {
  if (next_ != held_) Release(next_);
}

bool NameGroups::Build(const FormItem* items, int count) {
  size_t slots = 2;
  while (slots < 2 * static_cast<size_t>(count)) slots *= 2;
  if (static_cast<size_t>(count) > kHeld) {
    next_ = static_cast<int32_t*>(AllocateUnfilled((static_cast<size_t>(count) + slots) * sizeof(int32_t)));
    if (next_ == nullptr) {
      next_ = held_;
      return false;
    }
  }
  // Each slot holds the latest record of its name so far, whose link the
  // next record of that name fills in.
  int32_t* latest = next_ + count;
  std::memset(latest, 0xFF, slots * sizeof(int32_t));  // -1: empty
  const size_t mask = slots - 1;
  const auto seed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(latest) >> 4) ^ 2166136261u;
  for (int i = 0; i < count; ++i) {
    next_[i] = -1;
    size_t slot = NameHash(items[i], seed) & mask;
    while (latest[slot] >= 0 && !SameName(items[latest[slot]], items[i])) slot = (slot + 1) & mask;
    if (latest[slot] >= 0) next_[latest[slot]] = i;
    latest[slot] = i;
  }
  return true;
}

}  // namespace voq::input
