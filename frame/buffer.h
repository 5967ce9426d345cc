// A growable byte buffer on the package heap. Growth doubles the capacity and
// reports exhausted memory by returning false, leaving the contents as they
// were; nothing throws. The text is always followed by a zero byte.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/memory.h"

namespace voq {

class Buffer {
 public:
  constexpr Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  ~Buffer() { Release(data_); }

  // Makes room for `extra` more bytes and the terminator.
  bool Reserve(size_t extra) {
    if (extra >= SIZE_MAX / 2 - size_) return false;
    size_t needed = size_ + extra + 1;
    if (needed <= capacity_) return true;
    size_t capacity = capacity_ == 0 ? 64 : capacity_;
    while (capacity < needed) capacity *= 2;
    return Regrow(capacity);
  }

  bool Append(std::string_view text) {
    if (!Reserve(text.size())) return false;
    if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
    data_[size_] = '\0';
    return true;
  }
  bool Append(char c) { return Append(std::string_view(&c, 1)); }

  // Appends without a check: the caller has reserved room.
  void AppendReserved(std::string_view text) {
    if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size());  // an empty view may be null
    size_ += text.size();
    data_[size_] = '\0';
  }

  // Makes room for `size` more bytes, counts them as part of the text and
  // returns where they begin, for the caller to fill; null when memory runs
  // out.
  char* Extend(size_t size) {
    if (!Reserve(size)) return nullptr;
    char* at = data_ + size_;
    size_ += size;
    data_[size_] = '\0';
    return at;
  }

  void Clear() {
    size_ = 0;
    if (data_ != nullptr) data_[0] = '\0';
  }
  // Shortens the text to `size` bytes (size <= this->size()).
  void Truncate(size_t size) {
    size_ = size;
    if (data_ != nullptr) data_[size_] = '\0';
  }

  char* data() { return data_; }
  const char* c_str() const { return data_ != nullptr ? data_ : ""; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return std::string_view(c_str(), size_); }

 private:
  bool Regrow(size_t capacity) {
    char* block = static_cast<char*>(Allocate(capacity));
    if (block == nullptr) return false;
    if (size_ != 0) std::memcpy(block, data_, size_);
    Release(data_);
    data_ = block;
    capacity_ = capacity;
    return true;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace voq
