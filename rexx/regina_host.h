// The interpreter side of the host: the variable pool and registration.
#pragma once

#include "frame/voqserv.h"

namespace voq::rexx {

class ReginaPool final : public VariablePool {
 public:
  unsigned long Send(VarRequest* requests, size_t count) override;
  unsigned long Fetch(std::string_view name, FetchedValue* out) override;
  void Release(FetchedValue* value) override;
};

// Registration as the package means it. This interpreter binds an entry point
// when a name is registered and refuses a name it already holds; both are
// hidden here, so that the logic sees what the package's own platform reports:
// - a name or environment already registered counts as registered;
// - the three names that have no entry point by design count as registered,
//   and as dropped once after this process registered them.
class ReginaRegistrar final : public Registrar {
 public:
  unsigned long RegisterFunction(const char* name, const char* module, const char* entry) override;
  unsigned long DeregisterFunction(const char* name) override;
  unsigned long RegisterEnvironment(const char* env, const char* module, const char* entry) override;
  unsigned long DeregisterEnvironment(const char* env, const char* module) override;
};

}  // namespace voq::rexx
