// The environment each request's program gets: the pool's own variables,
// captured once at start, under the request's FastCGI parameters.
#pragma once

#include <string>
#include <vector>

namespace voq::fcgi {

class Environment {
 public:
  // Keeps the variables of env (NAME=value entries, null-ended) that a
  // request may see: all but HTTP_PROXY and the HTTP_ names, which only a
  // request's own headers may give.
  void Capture(char* const* env);

  // The entries for one request: the kept variables a parameter does not
  // replace, then the parameters (the first of a name; never HTTP_PROXY,
  // whatever a client sent as its Proxy header). Null-ended; valid until the
  // next call. The storage is reused, so a pool's requests do not grow it
  // beyond the largest one's.
  char** Build(char* const* params);

  const std::vector<std::string>& Kept() const { return kept_; }

 private:
  std::vector<std::string> kept_;
  std::string storage_;
  std::vector<std::string::size_type> starts_;
  std::vector<char*> entries_;
};

// Whether a pool variable of this NAME=value entry is left out of what
// requests see.
bool IsRequestOnly(const char* entry);

}  // namespace voq::fcgi
