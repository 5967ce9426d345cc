// The rule shared by every function that can fill a stem: check and complete
// the caller's stem argument, drop the stem, then fill it.
//
// A function that fills a stem takes its argument with TakeStemArgument and
// fills the numbered elements with StemElements:
//
//   StemName stem;
//   if (!TakeStemArgument(call, 1, kStemRule, &stem)) return;
//   StemElements elements(stem.view());
//   ... elements.Add(line) ...
//   elements.Send(call.host.pool);
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/var_batch.h"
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

// What one function accepts as its stem argument.
struct StemRule {
  size_t longest;                 // the longest argument accepted
  std::string_view default_stem;  // the stem that "=" selects
};

// Checks the stem argument `arg` (empty when omitted) against `longest`.
// "=" as its first character selects `default_stem`. On refusal sets message
// 40 (too long) or 41 (invalid) and returns false; the caller then makes that
// message's code its result and fills nothing.
bool CheckStemName(VariablePool& pool, std::string_view arg, size_t longest,
                   std::string_view default_stem, StemName* out);

// Drops every variable of the stem with one symbolic drop request of the stem
// name (a completed name: upper case, no "." before the last character, so
// the symbolic form reads it exactly as given); the outcome is not examined. Every stem the package fills is dropped here and nowhere
// else.
void DropStem(VariablePool& pool, std::string_view stem);

// Takes argument `index` of the call as the stem the call fills: checks it
// as CheckStemName does and, once accepted, drops the stem, so that no
// element of an earlier call survives. A refusal is reported whole (message
// 40 or 41, its code as the result): the caller returns at once, having
// dropped and filled nothing.
bool TakeStemArgument(Call& call, size_t index, const StemRule& rule, StemName* out);

// The elements stem.1 to stem.n in the order added, then stem.0 = n, set
// with one interpreter call. Like every batch of the package, an element
// that memory cannot be found for is left out; the others are still set and
// n still counts it.
class StemElements {
 public:
  explicit StemElements(std::string_view stem) : stem_(stem), batch_(own_) {}
  // The elements go into `into`, a batch of the caller's, which Close()
  // ends with stem.0 and the caller sends.
  StemElements(std::string_view stem, VarBatch& into) : stem_(stem), batch_(into) {}
  StemElements(const StemElements&) = delete;
  StemElements& operator=(const StemElements&) = delete;

  // Adds the next element.
  void Add(std::string_view value) { batch_.AppendNumbered(stem_, ++count_, value); }
  // Takes the next number and sets nothing under it: an element whose text
  // could not be built.
  void LeaveOut() { ++count_; }

  // The batch the elements go into, for requests of another stem that are
  // to be sent in the same call (before stem.0).
  VarBatch& batch() { return batch_; }

  // Adds stem.0 and sends every element. Elements never sent are released
  // unset.
  void Send(VariablePool& pool);
  // Adds stem.0 alone.
  void Close();
  // Forgets every element added: the stem is filled again from its first.
  void Clear() {
    batch_.Free();
    count_ = 0;
  }

 private:
  std::string_view stem_;
  VarBatch own_;
  VarBatch& batch_;
  long count_ = 0;  // a page may have more than 65,535 lines: the count goes on
};

}  // namespace voq
