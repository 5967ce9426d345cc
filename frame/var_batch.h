// A batch of variable set requests, sent to the interpreter with one call.
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/voqserv.h"

namespace voq {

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

  // Sends every request with one interpreter call, in the order appended, and
  // empties the batch. The outcome is not examined: callers ignore it.
  void Send(VariablePool& pool);

  // Releases every request; the batch is empty again.
  void Free();

  size_t size() const { return count_; }
  const VarRequest* requests() const { return requests_; }

 private:
  struct Chunk;
  char* Reserve(size_t bytes);
  bool AddRequest(char* text, size_t name_size, size_t value_size);

  VarRequest* requests_ = nullptr;
  size_t count_ = 0;
  size_t room_ = 0;
  Chunk* chunks_ = nullptr;  // newest first
};

}  // namespace voq
