#include "output/fetch_cache.h"

#include <cstring>

namespace voq::output {

namespace {

// The length and the first and last eight characters, mixed: marker names
// are short, and a name that only shares those with another one costs no
// more than a longer probe, since names are compared whole.
uint32_t HashOf(std::string_view name) {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15u;
  uint64_t hash = (name.size() + 1) * kOdd;
  if (name.size() >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, name.data(), 8);
    std::memcpy(&tail, name.data() + name.size() - 8, 8);
    hash = ((hash ^ head) * kOdd ^ tail) * kOdd;
  } else {
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * kOdd;
  }
  return static_cast<uint32_t>((hash ^ (hash >> 29)) * kOdd >> 32);
}

}  // namespace

// The slot that holds `name`, or the free slot where it belongs; null only
// when the table is full of other names.
FetchCache::Entry* FetchCache::Find(std::string_view name, uint32_t hash) {
  for (size_t probe = 0; probe < kSlots; ++probe) {
    Entry& e = slots_[(hash + probe) & (kSlots - 1)];
    if (!e.used) return &e;
    if (e.hash == hash && e.name_size == name.size() &&
        std::memcmp(texts_.data() + e.at, name.data(), name.size()) == 0)
      return &e;
  }
  return nullptr;
}

bool FetchCache::Keep(Entry* slot, std::string_view name, uint32_t hash, unsigned long rc,
                      const FetchedValue& value) {
  size_t value_size = rc == 0 ? value.size : 0;
  if (kept_ == kMostKept || name.size() > kLongestKept || value_size > kLongestKept ||
      !texts_.Reserve(name.size() + value_size))
    return false;
  *slot = Entry{hash, static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(name.size()),
                static_cast<uint32_t>(value_size), true, static_cast<uint8_t>(rc)};
  texts_.AppendReserved(name);
  if (value_size != 0) texts_.AppendReserved(std::string_view(value.data, value_size));
  ++kept_;
  return true;
}

unsigned long FetchCache::Fetch(std::string_view name, FetchedValue* out) {
  uint32_t hash = HashOf(name);
  Entry* slot = Find(name, hash);
  if (slot != nullptr && slot->used) {
    *out = ValueOf(*slot);
    return slot->rc;
  }

  unsigned long rc = pool_.Fetch(name, out);
  // Only a value and a plain "not set" are certain to come again; a refusal
  // for want of memory might not.
  if ((rc != 0 && rc != kVarNew) || slot == nullptr || !Keep(slot, name, hash, rc, *out)) return rc;
  if (rc == 0) {
    pool_.Release(out);
    *out = ValueOf(*slot);
  }
  return rc;
}

void FetchCache::Release(FetchedValue* value) {
  // A kept value belongs to the cache; only one fetched straight through is
  // the interpreter's to free.
  if (value->storage != nullptr) {
    pool_.Release(value);
    return;
  }
  *value = FetchedValue();
}

}  // namespace voq::output
