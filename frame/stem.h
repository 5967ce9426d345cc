// The rule shared by every function that can fill a stem: check and complete
// the caller's stem argument, then drop the stem before filling it.
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/voqserv.h"

namespace voq {

// A completed stem name: letters upper-cased, ending in ".".
class StemName {
 public:
  static constexpr size_t kLongest = 17;  // one more than the longest accepted argument

  std::string_view view() const { return std::string_view(text_, size_); }
  void Assign(std::string_view text);  // text fits kLongest

 private:
  char text_[kLongest + 1] = {};
  size_t size_ = 0;
};

// Checks the stem argument `arg` (empty when omitted) against `longest`.
// "=" as its first character selects `default_stem`. On refusal sets message
// 40 (too long) or 41 (invalid) and returns false; the caller then makes that
// message's code its result and fills nothing.
bool CheckStemName(VariablePool& pool, std::string_view arg, size_t longest,
                   std::string_view default_stem, StemName* out);

// Drops every variable of the stem with one direct drop request; the outcome
// is not examined.
void DropStem(VariablePool& pool, std::string_view stem);

}  // namespace voq
