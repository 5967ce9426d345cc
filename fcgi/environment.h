// The environment each request's program gets: a fixed base, as web servers
// start CGI programs from, under the request's FastCGI parameters.
#pragma once

#include <string>
#include <vector>

namespace voq::fcgi {

class Environment {
 public:
  // Makes the base every request starts from: PATH=/usr/local/bin:/usr/bin:/bin;
  // from env (the pool's own NAME=value entries, null-ended) only LANG, LC_*,
  // TZ, REGINA_ADDON_DIR, LD_LIBRARY_PATH and VOQ_*; then each of extra
  // (--env): NAME=VALUE as given, NAME with its value in env when it has one.
  // A later entry of a name replaces an earlier one. HTTP_ names never come
  // from the pool: only a request's own headers may give them.
  void Capture(char* const* env, const std::vector<std::string>& extra = {});

  // The entries for one request: the kept variables a parameter does not
  // replace, then the parameters (the first of a name; never HTTP_PROXY,
  // whatever a client sent as its Proxy header). Null-ended; valid until the
  // next call. The storage is reused, so a pool's requests do not grow it
  // beyond the largest one's.
  char** Build(char* const* params);

  const std::vector<std::string>& Kept() const { return kept_; }

 private:
  void Keep(const std::string& entry);

  std::vector<std::string> kept_;
  std::string storage_;
  std::vector<std::string::size_type> starts_;
  std::vector<char*> entries_;
};

// Whether a pool variable of this NAME=value entry is left out of what
// requests see, whatever --env says: the HTTP_ names.
bool IsRequestOnly(const char* entry);

// Whether the pool's own variable of this NAME=value entry is part of the
// base without being named by --env.
bool IsPassedOn(const char* entry);

}  // namespace voq::fcgi
