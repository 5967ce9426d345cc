#include "frame/site_config.h"

#include <cstring>

#include "frame/store_address.h"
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
const char* DocumentRootValue(Environment& env, Output& log) {
  if (const char* root = env.Get("DOCUMENT_ROOT")) return root;
  const char* path = env.Get("VOQ_DOCUMENT_ROOT_PATH");
  if (path == nullptr || path[0] != '=') return path;
  const char* named = env.Get(path + 1);
  if (named == nullptr) {
    // Not message 30's table text but this line, letter for letter as logs
    // know it: "variablere", no full stop. Kept on purpose. It ends with a
    // line end now that it goes to an error log, which is read by the line.
    log.Write("VOQCFG030E Environment variablere ");
    log.Write(path + 1);
    log.Write(" does not exist\n");
  }
  return named;
}

// Decimal digits alone, at most `largest`, into `out`; false for anything
// else (an empty value, a sign, a blank, a number too large).
bool ReadWholeNumber(const char* value, unsigned long long largest, unsigned long long* out) {
  if (*value == '\0') return false;
  unsigned long long n = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || n > (largest - (*c - '0')) / 10) return false;
    n = n * 10 + (*c - '0');
  }
  *out = n;
  return true;
}

// A bound in bytes (message 54) or a count (message 58), at most `largest`.
// Anything else is told on the log as a diagnostic line and leaves the bound
// as it was.
enum class Unit : bool { kBytes, kCount };

template <typename Number>
void StoreBound(Number& field, const char* name, const char* value, unsigned long long largest, Output& log,
                Unit unit = Unit::kBytes) {
  unsigned long long bytes = 0;
  if (ReadWholeNumber(value, largest, &bytes)) {
    field = static_cast<Number>(bytes);
    return;
  }
  char digits[24];
  log.Write(unit == Unit::kBytes ? "VOQCFG054E Environment variable " : "VOQCFG058E Environment variable ");
  log.Write(name);
  log.Write(unit == Unit::kBytes ? " is not a number of bytes up to " : " is not a whole number up to ");
  log.Write(FormatDecimal(static_cast<long long>(largest), digits));
  log.Write(": \"");
  log.Write(value);
  log.Write("\" is ignored and ");
  log.Write(FormatDecimal(static_cast<long long>(field), digits));
  log.Write(" is used.\n");
}

// A lock wait of 0 to kLongestLockTimeoutMs milliseconds. Anything else
// keeps the field as it was, without a word, as it always has.
void StoreMilliseconds(long& field, const char* value) {
  unsigned long long ms = 0;
  if (ReadWholeNumber(value, SiteConfig::kLongestLockTimeoutMs, &ms)) field = static_cast<long>(ms);
}

// A store's address, kept when it parses. Otherwise message 61 names the
// fault, never the value, which may hold a password.
void StoreAddressText(char*& field, size_t& size, const char* name, const char* value, std::string_view instead,
                      Output& log) {
  StoreAddress address;
  std::string_view why;
  if (ParseStoreAddress(value, &address, &why)) {
    Store(field, size, value, false);
    return;
  }
  log.Write("VOQCFG077E Environment variable ");
  log.Write(name);
  log.Write(" is invalid: ");
  log.Write(why);
  log.Write(". ");
  log.Write(instead);
  log.Write(" is used.\n");
}

void StoreSiteName(SiteConfig& site, const char* value, Output& log) {
  if (IsSiteName(value)) {
    Store(site.site_name, site.site_name_size, value, false);
    return;
  }
  log.Write("VOQCFG077E Environment variable VOQ_SITE is invalid: \"");
  log.Write(value);
  log.Write("\" is not 1 to 200 printable characters without blanks and braces. The data directory's name is used.\n");
}

void LoadStoreSettings(SiteConfig& site, Environment& env, Output& log) {
  if (const char* v = env.Get("VOQ_STORE")) StoreAddressText(site.store, site.store_size, "VOQ_STORE", v, "The file", log);
  if (const char* v = env.Get("VOQ_COUNTER_STORE"))
    StoreAddressText(site.counter_store, site.counter_store_size, "VOQ_COUNTER_STORE", v, "VOQ_STORE's store", log);
  if (const char* v = env.Get("VOQ_SESSION_STORE"))
    StoreAddressText(site.session_store, site.session_store_size, "VOQ_SESSION_STORE", v, "VOQ_STORE's store", log);
  if (const char* v = env.Get("VOQ_STORE_PASSWORD_FILE"); v != nullptr && *v != '\0')
    Store(site.store_password_file, site.store_password_file_size, v, false);
  if (const char* v = env.Get("VOQ_SITE")) StoreSiteName(site, v, log);
  if (const char* v = env.Get("VOQ_STORE_TIMEOUT")) {
    StoreBound(site.store_timeout_ms, "VOQ_STORE_TIMEOUT", v, SiteConfig::kLongestStoreTimeoutMs, log, Unit::kCount);
    // No wait at all would make every command wait for ever.
    if (site.store_timeout_ms == 0) site.store_timeout_ms = 1;
  }
  if (const char* v = env.Get("VOQ_STORE_RETRY"))
    StoreBound(site.store_retry_ms, "VOQ_STORE_RETRY", v, SiteConfig::kLongestStoreRetryMs, log, Unit::kCount);
}

// A cookie's name: HTTP's token characters (RFC 6265, 4.1.1).
bool IsCookieName(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u <= 32 || u >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", u) != nullptr) return false;
  }
  return true;
}

void ReportNotOneOf(const char* name, const char* value, const char* wanted, Output& log) {
  log.Write("VOQCFG075E Environment variable ");
  log.Write(name);
  log.Write(" is not ");
  log.Write(wanted);
  log.Write(": \"");
  log.Write(value);
  log.Write("\" is ignored.\n");
}

void LoadSessionSettings(SiteConfig& site, Environment& env, Output& log) {
  if (const char* name = env.Get("VOQ_SESSION_COOKIE")) {
    if (IsCookieName(name))
      Store(site.session_cookie, site.session_cookie_size, name, false);
    else
      ReportNotOneOf("VOQ_SESSION_COOKIE", name, "a cookie name", log);
  }
  if (const char* secure = env.Get("VOQ_SESSION_SECURE")) {
    if (std::strcmp(secure, "always") == 0)
      site.session_secure = SiteConfig::SecureCookie::kAlways;
    else if (std::strcmp(secure, "never") == 0)
      site.session_secure = SiteConfig::SecureCookie::kNever;
    else if (std::strcmp(secure, "auto") == 0)
      site.session_secure = SiteConfig::SecureCookie::kAuto;
    else
      ReportNotOneOf("VOQ_SESSION_SECURE", secure, "always, never or auto", log);
  }
  constexpr unsigned long long kSeconds = SiteConfig::kLongestSessionSeconds;
  if (const char* n = env.Get("VOQ_SESSION_PERSIST"))
    StoreBound(site.session_persist, "VOQ_SESSION_PERSIST", n, kSeconds, log, Unit::kCount);
  if (const char* n = env.Get("VOQ_SESSION_IDLE"))
    StoreBound(site.session_idle, "VOQ_SESSION_IDLE", n, kSeconds, log, Unit::kCount);
  if (const char* n = env.Get("VOQ_SESSION_LIFE"))
    StoreBound(site.session_life, "VOQ_SESSION_LIFE", n, kSeconds, log, Unit::kCount);
  if (const char* n = env.Get("VOQ_SESSION_MAX_DATA"))
    StoreBound(site.session_max_data, "VOQ_SESSION_MAX_DATA", n, SiteConfig::kLargestSessionMaxData, log);
}

}  // namespace

void LoadSiteConfig(SiteConfig& site, Environment& env, Output& log) {
  if (const char* root = DocumentRootValue(env, log))
    Store(site.document_root, site.document_root_size, root, true);
  if (const char* drive = env.Get("VOQ_DRIVE")) Store(site.data_drive, site.data_drive_size, drive, false);
  if (const char* wait = env.Get("VOQ_LOCK_TIMEOUT")) StoreMilliseconds(site.lock_timeout_ms, wait);
  if (const char* bound = env.Get("VOQ_MAX_FORM_DATA"))
    StoreBound(site.max_form_data, "VOQ_MAX_FORM_DATA", bound, SiteConfig::kLargestMaxFormData, log);
  if (const char* bound = env.Get("VOQ_MAX_UPLOAD"))
    StoreBound(site.max_upload, "VOQ_MAX_UPLOAD", bound, 1ull << 50, log);
  // An empty value takes no files, as an unset one does.
  if (const char* dir = env.Get("VOQ_UPLOAD_DIR"); dir != nullptr && *dir != '\0')
    Store(site.upload_dir, site.upload_dir_size, dir, false);
  if (const char* bound = env.Get("VOQ_MAX_FIELDS"))
    StoreBound(site.max_fields, "VOQ_MAX_FIELDS", bound, SiteConfig::kLargestMaxFields, log, Unit::kCount);
  if (const char* bound = env.Get("VOQ_MAX_FILES"))
    StoreBound(site.max_files, "VOQ_MAX_FILES", bound, SiteConfig::kLargestMaxFiles, log, Unit::kCount);
  if (const char* bound = env.Get("VOQ_MAX_COOKIE_DATA"))
    StoreBound(site.max_cookie_data, "VOQ_MAX_COOKIE_DATA", bound, SiteConfig::kLargestMaxFormData, log);
  // Nothing of the store is looked at further unless one is set.
  LoadStoreSettings(site, env, log);
  if (const char* bound = env.Get("VOQ_MAX_LOOP"))
    StoreBound(site.max_loop, "VOQ_MAX_LOOP", bound, SiteConfig::kLargestMaxLoop, log, Unit::kCount);
  LoadSessionSettings(site, env, log);
  site.loaded = true;
}

void ReleaseSiteConfig(SiteConfig& site) {
  Release(site.document_root);
  Release(site.data_drive);
  Release(site.upload_dir);
  Release(site.store);
  Release(site.counter_store);
  Release(site.session_store);
  Release(site.store_password_file);
  Release(site.site_name);
  Release(site.session_cookie);
  site = SiteConfig();
}

}  // namespace voq
