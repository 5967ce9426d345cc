/*
 * Collects variable requests with their texts and hands them to the pool in one call. An append
 * asks Reserve for a place, copies its text there, and lets AddRequest claim the bytes and fill in
 * the request. Nothing counts as used until AddRequest succeeds, so a failed append leaves its
 * space to the next one. Send ends in Free, which returns the batch to its built-in storage.
 */
#include "frame/var_batch.h"

#include <cstring>

#include "platform/memory.h"

namespace voq {

// Names and values live in the batch's own bytes and then in chunks that
// never move, so that the requests can point into them while the batch grows;
// chunks double in size, so a batch of n variables costs O(log n) allocations.
struct VarBatch::Chunk {
  Chunk* next;
  size_t used;
  size_t capacity;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

namespace {
constexpr size_t kLargestChunk = size_t{1} << 20;
}  // namespace

// Returns where `bytes` characters can be written without claiming them: a second call before
// AddRequest would return the same place.
char* VarBatch::Reserve(size_t bytes) {
  if (chunks_ == nullptr && kHeldBytes - held_bytes_used_ >= bytes) return held_bytes_ + held_bytes_used_;
  if (chunks_ != nullptr && chunks_->capacity - chunks_->used >= bytes)
    return chunks_->bytes() + chunks_->used;
  // The first chunk holds 1024 bytes and later ones double up to 1 MiB; a text larger than that
  // gets a chunk of exactly its size.
  size_t capacity = chunks_ == nullptr ? 2 * kHeldBytes : chunks_->capacity * 2;
  if (capacity > kLargestChunk) capacity = kLargestChunk;
  if (capacity < bytes) capacity = bytes;
  auto* chunk = static_cast<Chunk*>(AllocateUnfilled(sizeof(Chunk) + capacity));
  if (chunk == nullptr) return nullptr;
  chunk->next = chunks_;
  chunk->used = 0;
  chunk->capacity = capacity;
  chunks_ = chunk;
  return chunk->bytes();
}

bool VarBatch::AddRequest(char* text, size_t name_size, size_t value_size) {
  // Grown before the batch is touched, so that a failure changes nothing; 16 requests become 32,
  // then 64.
  if (count_ == room_) {
    size_t room = room_ * 2;
    auto* grown = static_cast<VarRequest*>(AllocateUnfilled(room * sizeof(VarRequest)));
    if (grown == nullptr) return false;
    for (size_t i = 0; i < count_; ++i) grown[i] = requests_[i];
    if (requests_ != held_requests_) Release(requests_);
    requests_ = grown;
    room_ = room;
  }
  UpperInPlace(text, name_size);
  VarRequest& r = requests_[count_++];
  r.name = std::string_view(text, name_size);
  r.value = std::string_view(text + name_size, value_size);
  r.code = VarCode::kSet;
  r.ret = 0;
  // Must match the choice Reserve made: once there is a chunk, the rest of held_bytes_ stays
  // unused until Free.
  if (chunks_ != nullptr)
    chunks_->used += name_size + value_size;
  else
    held_bytes_used_ += name_size + value_size;
  return true;
}

bool VarBatch::Append(std::string_view name, std::string_view value) {
  size_t bytes = name.size() + value.size();
  // An unsigned sum that wrapped is smaller than either part.
  if (bytes < name.size()) return false;
  char* text = Reserve(bytes);
  if (text == nullptr) return false;
  if (!name.empty()) std::memcpy(text, name.data(), name.size());
  if (!value.empty()) std::memcpy(text + name.size(), value.data(), value.size());
  return AddRequest(text, name.size(), value.size());
}

bool VarBatch::AppendNumbered(std::string_view stem, long number, std::string_view value) {
  char digits[24];
  std::string_view tail = FormatDecimal(number, digits);
  size_t name_size = stem.size() + tail.size();
  char* text = Reserve(name_size + value.size());
  if (text == nullptr) return false;
  std::memcpy(text, stem.data(), stem.size());
  std::memcpy(text + stem.size(), tail.data(), tail.size());
  if (!value.empty()) std::memcpy(text + name_size, value.data(), value.size());
  return AddRequest(text, name_size, value.size());
}

bool VarBatch::AppendDropStem(std::string_view stem) {
  char* text = Reserve(stem.size());
  if (text == nullptr) return false;
  std::memcpy(text, stem.data(), stem.size());
  if (!AddRequest(text, stem.size(), 0)) return false;
  // AddRequest has just marked this request kSet.
  requests_[count_ - 1].code = VarCode::kDropStem;
  return true;
}

void VarBatch::Send(VariablePool& pool) {
  if (count_ != 0) pool.Send(requests_, count_);
  Free();
}

void VarBatch::Free() {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    Release(chunks_);
    chunks_ = next;
  }
  // The first array is part of the object and must not be released.
  if (requests_ != held_requests_) Release(requests_);
  requests_ = held_requests_;
  count_ = 0;
  room_ = kHeldRequests;
  held_bytes_used_ = 0;
}

}  // namespace voq
