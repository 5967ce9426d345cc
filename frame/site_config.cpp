#include "frame/site_config.h"

#include <cstring>

#include "platform/memory.h"

namespace voq {

namespace {

// Replaces a field with a copy of `value`, plus a "\" when asked for one.
// Out of memory keeps the field as it was.
void Store(char*& field, size_t& size, std::string_view value, bool end_with_backslash) {
  bool add = end_with_backslash && (value.empty() || value.back() != '\\');
  char* copy = static_cast<char*>(Allocate(value.size() + 2));
  if (copy == nullptr) return;
  std::memcpy(copy, value.data(), value.size());
  if (add) copy[value.size()] = '\\';
  Release(field);
  field = copy;
  size = value.size() + (add ? 1 : 0);
}

// The document root's source: DOCUMENT_ROOT, else VOQ_DOCUMENT_ROOT_PATH,
// which may name another variable with a leading "=" (one level only).
const char* DocumentRootValue(Environment& env, Output& out) {
  if (const char* root = env.Get("DOCUMENT_ROOT")) return root;
  const char* path = env.Get("VOQ_DOCUMENT_ROOT_PATH");
  if (path == nullptr || path[0] != '=') return path;
  const char* named = env.Get(path + 1);
  if (named == nullptr) {
    // Not message 30's table text but this line, letter for letter as
    // programs and logs know it: "variablere", no full stop, no line end.
    // Kept on purpose.
    out.Write("VOQCFG030E Environment variablere ");
    out.Write(path + 1);
    out.Write(" does not exist");
  }
  return named;
}

// A lock wait of 0 to kLongestLockTimeoutMs milliseconds, in decimal digits.
// Anything else keeps the field as it was: the setting is read before any
// page is written, where a diagnostic line would spoil the response.
void StoreMilliseconds(long& field, const char* value) {
  long ms = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return;
    ms = ms * 10 + (*c - '0');
    if (ms > SiteConfig::kLongestLockTimeoutMs) return;
  }
  if (*value != '\0') field = ms;
}

}  // namespace

void LoadSiteConfig(SiteConfig& site, Environment& env, Output& out) {
  if (const char* root = DocumentRootValue(env, out))
    Store(site.document_root, site.document_root_size, root, true);
  if (const char* drive = env.Get("VOQ_DRIVE")) Store(site.data_drive, site.data_drive_size, drive, false);
  if (const char* wait = env.Get("VOQ_LOCK_TIMEOUT")) StoreMilliseconds(site.lock_timeout_ms, wait);
  site.loaded = true;
}

void ReleaseSiteConfig(SiteConfig& site) {
  Release(site.document_root);
  Release(site.data_drive);
  site = SiteConfig();
}

}  // namespace voq
