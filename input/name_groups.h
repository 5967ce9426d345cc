// The elements of a form grouped by name in one pass, so that joining the
// values of each name costs time in step with the number of elements, not
// with its square: a request can carry thousands of them.
#pragma once

#include <cstdint>

#include "input/form_decode.h"

namespace voq::input {

// For each of `count` records, the index of the next record of the same name
// (the same bytes, of the same length), or -1 after the last of its name.
// Built with a small open-addressing table of the names; a form of up to
// kHeld elements, as forms usually are, needs no allocation.
class NameGroups {
 public:
  NameGroups() = default;
  NameGroups(const NameGroups&) = delete;
  NameGroups& operator=(const NameGroups&) = delete;
  ~NameGroups();

  // False when memory runs out; Next is then not to be asked.
  bool Build(const FormItem* items, int count);
  int Next(int i) const { return next_[i]; }

 private:
  static constexpr int kHeld = 128;
  // The links, then the table: a power of two of at least twice the count,
  // so that a probe meets an empty slot soon.
  int32_t held_[kHeld + 2 * kHeld];
  int32_t* next_ = held_;
};

}  // namespace voq::input
