/*
 * Edits the counter table directly in the file's byte layout. TableFromBytes builds it, the
 * lookups turn a name into a slot index or -1, and the record functions then change that slot. An
 * empty name is the sole mark of a free slot, and Occupy does not look for duplicates, so a caller
 * searches first.
 */
#include "state/counter_table.h"

#include <cstring>

namespace voq::state {

void TableFromBytes(const void* bytes, size_t size, CounterTable* out) {
  std::memset(out, 0, sizeof *out);
  // Division drops a partial record: 150 bytes give two records, and the last 6 bytes are ignored.
  size_t whole = size / sizeof(CounterRecord);
  if (whole > kCounterSlots) whole = kCounterSlots;
  if (whole != 0) std::memcpy(out->slots, bytes, whole * sizeof(CounterRecord));
}

// The reserved bytes count as well, so tables with equal names and totals can still differ.
bool SameTable(const CounterTable& a, const CounterTable& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int32_t TotalOf(const CounterRecord& record) {
  const unsigned char* b = record.total;
  // Assembled by shifts, so the host's byte order does not matter: four bytes of 0xFF give -1.
  uint32_t bits = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return static_cast<int32_t>(bits);
}

void SetTotal(CounterRecord& record, int32_t total) {
  uint32_t bits = static_cast<uint32_t>(total);
  for (int i = 0; i < 4; ++i) record.total[i] = static_cast<unsigned char>(bits >> (8 * i));
}

std::string_view NameOf(const CounterRecord& record) {
  size_t size = 0;
  while (size < sizeof record.name && record.name[size] != '\0') ++size;
  return std::string_view(record.name, size);
}

int FindCounter(const CounterTable& table, std::string_view name) {
  if (name.empty()) return -1;  // an empty name would match every free slot
  for (size_t i = 0; i < kCounterSlots; ++i)
    if (NameOf(table.slots[i]) == name) return static_cast<int>(i);
  return -1;
}

int FirstFreeSlot(const CounterTable& table) {
  for (size_t i = 0; i < kCounterSlots; ++i)
    if (IsFree(table.slots[i])) return static_cast<int>(i);
  return -1;
}

void Occupy(CounterRecord& record, std::string_view name) {
  std::memset(record.name, 0, sizeof record.name);
  // At most 64 of the 65 bytes are copied, so the last stays zero and terminates the name.
  std::memcpy(record.name, name.data(), name.size() < kLongestCounterName ? name.size() : kLongestCounterName);
  SetTotal(record, 0);
}

void Vacate(CounterRecord& record) {
  std::memset(record.name, 0, sizeof record.name);
  SetTotal(record, 0);
}

int32_t AddClamped(int32_t total, int64_t increment) {
  // Summed in 64 bits, so 2147483647 + 1 reaches the limit test instead of overflowing.
  int64_t sum = int64_t{total} + increment;  // |increment| stays far below 2^62
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(sum);
}

}  // namespace voq::state
