#include "output/fetch_cache.h"

#include <cstring>

#include "platform/memory.h"

namespace voq::output {

namespace {

uint64_t HashOf(std::string_view name) {
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return hash;
}

}  // namespace

FetchCache::~FetchCache() { voq::Release(slots_); }

// The slot that holds `name`, or the free slot where it belongs; null only
// when the table is full of other names.
FetchCache::Entry* FetchCache::Find(std::string_view name, uint64_t hash) {
  for (size_t probe = 0; probe < kSlots; ++probe) {
    Entry& e = slots_[(hash + probe) & (kSlots - 1)];
    if (!e.used) return &e;
    if (e.hash == hash && e.name_size == name.size() &&
        std::memcmp(texts_.data() + e.at, name.data(), name.size()) == 0)
      return &e;
  }
  return nullptr;
}

bool FetchCache::Keep(Entry* slot, std::string_view name, uint64_t hash, unsigned long rc,
                      const FetchedValue& value) {
  size_t value_size = rc == 0 ? value.size : 0;
  if (kept_ == kMostKept || value_size > kLongestKept || !texts_.Reserve(name.size() + value_size)) return false;
  *slot = Entry{true, rc, hash, texts_.size(), name.size(), value_size};
  texts_.AppendReserved(name);
  if (value_size != 0) texts_.AppendReserved(std::string_view(value.data, value_size));
  ++kept_;
  return true;
}

unsigned long FetchCache::Fetch(std::string_view name, FetchedValue* out) {
  if (slots_ == nullptr && !no_table_) {
    slots_ = static_cast<Entry*>(Allocate(kSlots * sizeof(Entry)));
    no_table_ = slots_ == nullptr;
  }
  if (slots_ == nullptr) return pool_.Fetch(name, out);

  uint64_t hash = HashOf(name);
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
