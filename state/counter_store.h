// The counters' operations behind one interface, with a row for each place
// counters are kept: the counters file (state/counters.h) and a network
// store (state/store_counters.h). VOQCount reads its arguments and hands the
// action to whichever the site names; each operation sets the call's
// message and result itself, as the store it knows tells them.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/voqserv.h"

namespace voq::state {

class CounterStore {
 public:
  // `name` is upper case, 1 to 64 characters.
  virtual void Create(Call& call, std::string_view name) = 0;
  virtual void Add(Call& call, std::string_view name, int64_t increment) = 0;
  virtual void Read(Call& call, std::string_view name) = 0;
  virtual void Delete(Call& call, std::string_view name) = 0;
  virtual void Save(Call& call, std::string_view name) = 0;

 protected:
  ~CounterStore() = default;
};

}  // namespace voq::state
