// The counters file's table: 64 records of 72 bytes, kept in memory exactly as
// the file holds them, so that reading and writing the file are plain copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace voq::state {

inline constexpr size_t kCounterSlots = 64;
inline constexpr size_t kLongestCounterName = 64;  // the name field keeps one byte for its terminator

// One slot of the table, byte for byte as the file holds it.
struct CounterRecord {
  unsigned char total[4];     // signed 32-bit, little-endian
  char name[65];              // upper case, zero-terminated; a zero first byte marks a free slot
  unsigned char reserved[3];  // not interpreted: written back as they were read
};
static_assert(sizeof(CounterRecord) == 72, "the record has no padding");

struct CounterTable {
  CounterRecord slots[kCounterSlots];
};
static_assert(sizeof(CounterTable) == 4608, "the file is exactly 64 records");

// The table held by the first `size` bytes of a file: whole records only, in
// slot order; a trailing part of a record and anything after the 64th record
// are ignored, and the slots that the file does not reach are free.
void TableFromBytes(const void* bytes, size_t size, CounterTable* out);

bool SameTable(const CounterTable& a, const CounterTable& b);

int32_t TotalOf(const CounterRecord& record);
void SetTotal(CounterRecord& record, int32_t total);

inline bool IsFree(const CounterRecord& record) { return record.name[0] == '\0'; }

// The slot's name, up to its terminator or the end of the field (a damaged
// file may lack the terminator).
std::string_view NameOf(const CounterRecord& record);

// The lowest slot holding exactly `name`, or -1.
int FindCounter(const CounterTable& table, std::string_view name);
// The lowest free slot, or -1 when all are in use.
int FirstFreeSlot(const CounterTable& table);

// Makes the slot hold `name` (at most 64 characters) with total 0. The rest of
// the name field is cleared; the reserved bytes stay as they are.
void Occupy(CounterRecord& record, std::string_view name);
// Frees the slot: total 0 and all 65 name bytes zero; the reserved bytes stay.
void Vacate(CounterRecord& record);

// total + increment, held at the limits of a signed 32-bit number: the file
// cannot hold more, and a counter that wrapped round to a negative number
// would be worse than one that stops at its ceiling.
int32_t AddClamped(int32_t total, int64_t increment);

}  // namespace voq::state
