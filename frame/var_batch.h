// A batch of variable set requests, sent to the interpreter with one call.
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/voqserv.h"

namespace voq {

// The first requests and their texts live in the batch itself, so that the
// small batches (a message's three variables, a header block) cost no heap
// at all; larger ones continue on the heap.
class VarBatch {
 public:
  VarBatch() = default;
  VarBatch(const VarBatch&) = delete;
  VarBatch& operator=(const VarBatch&) = delete;
  ~VarBatch() { Free(); }

  // Adds a request that sets `name` (its letters upper-cased) to `value`.
  // Returns false when memory runs out; the batch is then unchanged, and that
  // variable is simply not set when the batch is sent.
  bool Append(std::string_view name, std::string_view value);
  // The same for the element stem + number, as "%s%d" forms it.
  bool AppendNumbered(std::string_view stem, long number, std::string_view value);
  // Adds the symbolic drop of `stem`, a completed stem name (DropStem in
  // frame/stem.h says what that is), so that a stem is emptied and filled
  // in one call.
  bool AppendDropStem(std::string_view stem);

  // Sends every request with one interpreter call, in the order appended, and
  // empties the batch. The outcome is not examined: callers ignore it.
  void Send(VariablePool& pool);

  // Releases every request; the batch is empty again.
  void Free();

  // Extension: the point the batch has reached, and the leaving out of every
  // request appended after it, which is then never sent (its text stays held
  // until the batch is freed). A call that fills variables step by step and
  // may still be refused keeps them here, and a refusal takes back what its
  // steps set: nothing of them reaches the program.
  size_t Mark() const { return count_; }
  void RollBack(size_t mark) {
    if (mark < count_) count_ = mark;
  }

  size_t size() const { return count_; }
  const VarRequest* requests() const { return requests_; }

 private:
  struct Chunk;
  static constexpr size_t kHeldRequests = 16;
  static constexpr size_t kHeldBytes = 512;

  char* Reserve(size_t bytes);
  bool AddRequest(char* text, size_t name_size, size_t value_size);

  VarRequest held_requests_[kHeldRequests];
  char held_bytes_[kHeldBytes];
  VarRequest* requests_ = held_requests_;
  size_t count_ = 0;
  size_t room_ = kHeldRequests;
  Chunk* chunks_ = nullptr;     // newest first; the texts go into the newest, or into held_bytes_ before the first
  size_t held_bytes_used_ = 0;
};

}  // namespace voq
