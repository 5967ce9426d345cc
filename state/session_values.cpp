/*
 * Keeps a set of named entries packed back to back in one byte buffer, each a kind byte, two
 * four-byte lengths, then the name and the value. EntryAt decodes and bounds-checks an entry, and
 * the lookups, the iteration and the check of stored bytes in Assign rest on it. Set and Remove
 * keep a name from appearing twice, and Assign refuses bytes that would break that.
 */
#include "state/session_values.h"

#include <cstring>

namespace voq::state {

namespace {

uint32_t ReadLength(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Lowest byte first, whatever the machine's own order: 300 becomes 2c 01 00 00.
void WriteLength(char* at, size_t n) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((n >> (8 * i)) & 0xff);
}

// The entry at `at` of `bytes`, or false when it runs past the end.
bool EntryAt(std::string_view bytes, size_t at, SessionValues::Entry* out, size_t* size) {
  // `at` must not lie past the end, or the unsigned subtraction would wrap.
  if (bytes.size() - at < SessionValues::kEntryHead) return false;
  const char* head = bytes.data() + at;
  uint8_t kind = static_cast<uint8_t>(head[0]);
  size_t name = ReadLength(head + 1), value = ReadLength(head + 5);
  size_t room = bytes.size() - at - SessionValues::kEntryHead;
  // Subtracting instead of adding the two lengths avoids overflow: with room 10 and name 4, a
  // value of 7 exceeds the 6 left.
  if (name > room || value > room - name) return false;
  if (kind != SessionValues::kPut && kind != SessionValues::kDrop) return false;
  out->kind = static_cast<SessionValues::Kind>(kind);
  out->name = bytes.substr(at + SessionValues::kEntryHead, name);
  out->value = bytes.substr(at + SessionValues::kEntryHead + name, value);
  *size = SessionValues::kEntryHead + name + value;
  return true;
}

}  // namespace

bool SessionValues::Next(size_t* at, Entry* out) const {
  size_t size = 0;
  if (*at >= bytes_.size() || !EntryAt(bytes_.view(), *at, out, &size)) return false;
  *at += size;
  return true;
}

bool SessionValues::Locate(std::string_view name, size_t* at, size_t* size) const {
  Entry e;
  for (size_t pos = 0, n = 0; pos < bytes_.size() && EntryAt(bytes_.view(), pos, &e, &n); pos += n) {
    if (e.name == name) {
      *at = pos;
      *size = n;
      return true;
    }
  }
  return false;
}

// The views in `out` point into the buffer, so a later Set or Remove can invalidate them.
bool SessionValues::Find(std::string_view name, Entry* out) const {
  size_t at = 0, size = 0;
  return Locate(name, &at, &size) && EntryAt(bytes_.view(), at, out, &size);
}

void SessionValues::Remove(std::string_view name) {
  size_t at = 0, size = 0;
  if (!Locate(name, &at, &size)) return;
  char* data = bytes_.data();
  std::memmove(data + at, data + at + size, bytes_.size() - at - size);
  bytes_.Truncate(bytes_.size() - size);
}

bool SessionValues::Set(std::string_view name, Kind kind, std::string_view value) {
  if (name.size() > UINT32_MAX || value.size() > UINT32_MAX) return false;
  // Room is made before the old entry goes, so a failure leaves it in place.
  if (!bytes_.Reserve(kEntryHead + name.size() + value.size())) return false;
  Remove(name);
  char* head = bytes_.Extend(kEntryHead);
  head[0] = static_cast<char>(kind);
  WriteLength(head + 1, name.size());
  WriteLength(head + 5, value.size());
  bytes_.AppendReserved(name);
  bytes_.AppendReserved(value);
  return true;
}

// Running out of memory stops midway, with the earlier changes kept.
bool SessionValues::Apply(const SessionValues& changes) {
  Entry e;
  for (size_t at = 0; changes.Next(&at, &e);) {
    if (e.kind == kDrop)
      Remove(e.name);
    else if (!Set(e.name, kPut, e.value))
      return false;
  }
  return true;
}

// Heads and drops count nothing: a put of "AB" with "xyz" adds 5.
size_t SessionValues::DataSize() const {
  size_t total = 0;
  Entry e;
  for (size_t at = 0; Next(&at, &e);)
    if (e.kind == kPut) total += e.name.size() + e.value.size();
  return total;
}

SessionValues::Taken SessionValues::Assign(std::string_view stored) {
  bytes_.Clear();
  // Checked where they lie, before anything is copied: a name twice would
  // let Find() and the stem disagree.
  Entry e, other;
  size_t size = 0, other_size = 0;
  for (size_t at = 0; at < stored.size(); at += size) {
    if (!EntryAt(stored, at, &e, &size)) return Taken::kMalformed;
    for (size_t before = 0; before < at; before += other_size) {
      // The result needs no check, since this entry already passed in the outer loop.
      EntryAt(stored, before, &other, &other_size);
      if (other.name == e.name) return Taken::kMalformed;
    }
  }
  return bytes_.Append(stored) ? Taken::kTaken : Taken::kNoMemory;
}

}  // namespace voq::state
