// A session's names and values, or a request's changes to them, in one block
// of the package heap: every byte of a value is kept, '00'x and line ends
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/buffer.h"

namespace voq::state {

// Each entry is a kind byte, the name's length and the value's length (4
// bytes each, little-endian), then the name and the value. That is also how
// the entries lie in a session file, so a file's entries are read by one
// check of their lengths.
class SessionValues {
 public:
  enum Kind : uint8_t { kPut = 1, kDrop = 2 };
  static constexpr size_t kEntryHead = 9;

  struct Entry {
    Kind kind;
    std::string_view name;
    std::string_view value;
  };

  // Finds `name`; null when there is no entry of it.
  bool Find(std::string_view name, Entry* out) const;
  // Sets the entry of `name` (replacing any) to `kind` and `value`; false
  // when memory runs out, with the entries as they were.
  bool Set(std::string_view name, Kind kind, std::string_view value = {});
  // Makes room for an entry of `name` and `value`, so that a Set() of them
  // that follows cannot fail.
  bool Reserve(std::string_view name, std::string_view value) {
    return bytes_.Reserve(kEntryHead + name.size() + value.size());
  }
  // Removes the entry of `name`, if any.
  void Remove(std::string_view name);
  // Applies every entry of `changes`: a put sets, a drop removes.
  bool Apply(const SessionValues& changes);
  void Clear() { bytes_.Clear(); }

  // The bytes of every name and value put: what VOQ_SESSION_MAX_DATA bounds.
  size_t DataSize() const;
  bool empty() const { return bytes_.empty(); }

  // Walks the entries: `at` starts at 0; false at the end.
  bool Next(size_t* at, Entry* out) const;

  // The entries as they are stored.
  std::string_view bytes() const { return bytes_.view(); }
  // Takes entries as stored, leaving none unless they are taken: kMalformed
  // when they are not well formed (a length past the end, a kind unknown, a
  // name twice), kNoMemory when memory for them runs out.
  enum class Taken { kTaken, kMalformed, kNoMemory };
  Taken Assign(std::string_view stored);

 private:
  bool Locate(std::string_view name, size_t* at, size_t* size) const;
  Buffer bytes_;
};

}  // namespace voq::state
