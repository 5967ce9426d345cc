// The interpreter side of the host: the variable pool and registration, the
// same for Regina and ooRexx (both resolve the SAA calls for the library when
// it is loaded, so the binding never needs to know which one it is in).
#pragma once

#include "frame/voqserv.h"

namespace voq::rexx {

class InterpreterPool final : public VariablePool {
 public:
  unsigned long Send(VarRequest* requests, size_t count) override;
  unsigned long Fetch(std::string_view name, FetchedValue* out) override;
  void Release(FetchedValue* value) override;
};

// Registration as the package means it. Every name and the environment are
// registered by the address of their function, so that the interpreter never
// searches the library for them (the library stays loaded until the process
// ends, so an address cannot outlive it). The interpreter refuses a name it
// already holds; that is hidden here, so that the logic sees what the
// package's own platform reports: a name or environment already registered
// counts as registered. Under ooRexx a registration by address is the
// process's own, never its rxapi daemon's, so what the daemon holds for other
// processes of the user neither refuses a name nor changes a count. The one
// environment is HTML, registered with its handler.
class InterpreterRegistrar final : public Registrar {
 public:
  unsigned long RegisterFunction(const char* name) override;
  unsigned long DeregisterFunction(const char* name) override;
  unsigned long RegisterEnvironment(const char* env) override;
  unsigned long DeregisterEnvironment(const char* env) override;
};

}  // namespace voq::rexx
