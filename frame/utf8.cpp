#include "frame/utf8.h"

#include <cstdint>
#include <cstring>

namespace voq {

namespace {

// A lead byte's sequence: its length (0 for a byte no sequence begins with)
// and the range its second byte must lie in; every later byte lies in 80 to
// BF. The ranges are what rule out the overlong forms (E0, F0), the
// surrogates (ED) and what lies above U+10FFFF (F4).
struct Lead {
  uint8_t length;
  uint8_t low;
  uint8_t high;
};

constexpr Lead LeadOf(unsigned byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte < 0xC2) return {0, 0, 0};  // a continuation byte, or C0 and C1 (overlong always)
  if (byte < 0xE0) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte < 0xF0) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte < 0xF4) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

struct LeadTable {
  Lead entries[256];
};

constexpr LeadTable MakeLeadTable() {
  LeadTable table{};
  for (unsigned b = 0; b < 256; ++b) table.entries[b] = LeadOf(b);
  return table;
}

constexpr LeadTable kLeads = MakeLeadTable();

static_assert(kLeads.entries[0xC0].length == 0 && kLeads.entries[0xC1].length == 0);
static_assert(kLeads.entries[0xF5].length == 0 && kLeads.entries[0xFF].length == 0);

}  // namespace

int Utf8SequenceAt(const char* data, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const Lead& lead = kLeads.entries[p[0]];
  if (lead.length <= 1) return lead.length == 1 ? 1 : -1;
  // The subpart grows for as long as each byte may still continue it.
  if (size < 2 || p[1] < lead.low || p[1] > lead.high) return -1;
  for (int k = 2; k < lead.length; ++k)
    if (static_cast<size_t>(k) >= size || p[k] < 0x80 || p[k] > 0xBF) return -k;
  return lead.length;
}

bool IsWellFormedUtf8(const char* data, size_t size) {
  size_t i = 0;
  while (i < size) {
    // Text is mostly ASCII: eight bytes at a time while no high bit is set.
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= size) break;
    if (static_cast<unsigned char>(data[i]) < 0x80) {
      ++i;
      continue;
    }
    int n = Utf8SequenceAt(data + i, size - i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace voq
