// The values of a page's variables, each fetched from the interpreter once
// per VOQOut call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/buffer.h"
#include "frame/voqserv.h"

namespace voq::output {

// A variable pool in front of the interpreter's that remembers every value it
// fetched, and every name it found unset, for as long as it lives. The REXX
// program waits while a package function runs, so no variable can change
// meanwhile: a page that names the same variable a thousand times costs the
// interpreter one fetch. Whatever it cannot keep (memory runs out, a very
// large value, a refused name, too many names) is simply fetched again.
// A value it hands out stays valid until the next Fetch.
class FetchCache final : public VariablePool {
 public:
  explicit FetchCache(VariablePool& pool) : pool_(pool) {}
  FetchCache(const FetchCache&) = delete;
  FetchCache& operator=(const FetchCache&) = delete;
  ~FetchCache() override = default;

  unsigned long Send(VarRequest* requests, size_t count) override { return pool_.Send(requests, count); }
  unsigned long Fetch(std::string_view name, FetchedValue* out) override;
  void Release(FetchedValue* value) override;

  // Values longer than this are not kept: a page names such a variable
  // rarely, and a copy would double the memory it takes.
  static constexpr size_t kLongestKept = 64 * 1024;
  static constexpr size_t kSlots = 128;    // a power of two
  static constexpr size_t kMostKept = 96;  // three quarters of the slots, so that probes stay short

 private:
  struct Entry {
    uint32_t hash;
    uint32_t at;  // where the name starts in texts_, the value right after it
    uint32_t name_size;
    uint32_t value_size;
    bool used;
    uint8_t rc;  // 0, or kVarNew for a variable that is not set
  };

  Entry* Find(std::string_view name, uint32_t hash);
  bool Keep(Entry* slot, std::string_view name, uint32_t hash, unsigned long rc, const FetchedValue& value);
  FetchedValue ValueOf(const Entry& e) { return FetchedValue{texts_.data() + e.at + e.name_size, e.value_size, nullptr}; }

  VariablePool& pool_;
  Entry slots_[kSlots] = {};  // in the call's own frame: a page costs no allocation for it
  size_t kept_ = 0;
  Buffer texts_;  // the names and values kept, one after the other; it may move as it grows
};

}  // namespace voq::output
