// The site settings, read from the environment once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/voqserv.h"

namespace voq {

// Per-process record. Values from the environment are kept whole, whatever
// their length, in blocks that live as long as the process; a null block
// stands for the built-in value.
struct SiteConfig {
  static constexpr std::string_view kDefaultDocumentRoot = "C:\\WWW\\HTML\\";
  static constexpr std::string_view kDefaultDataDrive = "C:";
  static constexpr long kDefaultLockTimeoutMs = 5000;
  static constexpr long kLongestLockTimeoutMs = 3600 * 1000;

  bool loaded = false;
  char* document_root = nullptr;
  size_t document_root_size = 0;
  char* data_drive = nullptr;
  size_t data_drive_size = 0;
  // Extension: how long a counters read or save waits for another process's
  // lock before it gives up (VOQ_LOCK_TIMEOUT, in milliseconds).
  long lock_timeout_ms = kDefaultLockTimeoutMs;

  // Extension: the request input's bounds and the uploads' directory.
  static constexpr size_t kDefaultMaxFormData = 4096;
  static constexpr size_t kLargestMaxFormData = size_t{1} << 30;
  static constexpr unsigned long long kDefaultMaxUpload = 10ull << 20;
  size_t max_form_data = kDefaultMaxFormData;         // VOQ_MAX_FORM_DATA: query string, body, text fields, cookies
  unsigned long long max_upload = kDefaultMaxUpload;  // VOQ_MAX_UPLOAD: the files of one request together
  char* upload_dir = nullptr;                         // VOQ_UPLOAD_DIR; null: files are not taken
  size_t upload_dir_size = 0;

  // Extension: counts as well as bytes. A request's cost in the interpreter
  // grows with its number of fields, not only with its size, and each file
  // is a file made in the uploads directory. Cookies have a bound of their
  // own, so that a visitor carrying many cookies for the host can still send
  // a form.
  static constexpr unsigned kDefaultMaxFields = 2000;
  static constexpr unsigned kLargestMaxFields = 1000000;
  static constexpr unsigned kDefaultMaxFiles = 100;
  static constexpr unsigned kLargestMaxFiles = 100000;
  static constexpr size_t kDefaultMaxCookieData = 16384;
  unsigned max_fields = kDefaultMaxFields;               // VOQ_MAX_FIELDS: elements of one form, or of the cookies
  unsigned max_files = kDefaultMaxFiles;                 // VOQ_MAX_FILES: file parts of one request
  size_t max_cookie_data = kDefaultMaxCookieData;        // VOQ_MAX_COOKIE_DATA: the Cookie header

  // Extension: where counters and sessions are kept, and how the store is
  // talked to. The texts are kept only when valid; a null block stands for
  // the next setting in line (VOQ_COUNTER_STORE, then VOQ_STORE, then the
  // file). The password file's contents are read at each connect, never
  // kept here.
  static constexpr long kDefaultStoreTimeoutMs = 250;
  static constexpr long kLongestStoreTimeoutMs = 60000;
  static constexpr long kDefaultStoreRetryMs = 1000;
  static constexpr long kLongestStoreRetryMs = 3600 * 1000;
  char* store = nullptr;                 // VOQ_STORE
  size_t store_size = 0;
  char* counter_store = nullptr;         // VOQ_COUNTER_STORE
  size_t counter_store_size = 0;
  char* session_store = nullptr;         // VOQ_SESSION_STORE
  size_t session_store_size = 0;
  char* store_password_file = nullptr;   // VOQ_STORE_PASSWORD_FILE
  size_t store_password_file_size = 0;
  char* site_name = nullptr;             // VOQ_SITE; null: the data directory's name
  size_t site_name_size = 0;
  long store_timeout_ms = kDefaultStoreTimeoutMs;  // VOQ_STORE_TIMEOUT: a connect, and each command
  long store_retry_ms = kDefaultStoreRetryMs;      // VOQ_STORE_RETRY: a worker's pause after a failure

  std::string_view CounterStore() const {
    if (counter_store) return std::string_view(counter_store, counter_store_size);
    return store ? std::string_view(store, store_size) : "file";
  }
  std::string_view SessionStore() const {
    if (session_store) return std::string_view(session_store, session_store_size);
    return store ? std::string_view(store, store_size) : "file";
  }
  std::string_view StorePasswordFile() const {
    return store_password_file ? std::string_view(store_password_file, store_password_file_size) : "";
  }
  // VOQ_SITE, or empty when the data directory's name stands for it.
  std::string_view SiteName() const { return site_name ? std::string_view(site_name, site_name_size) : ""; }
  // Extension: the most passes a page's loop may make (ROW.0 of "<&*ROW.>").
  static constexpr unsigned long kDefaultMaxLoop = 100000;
  static constexpr unsigned long kLargestMaxLoop = 100000000;
  unsigned long max_loop = kDefaultMaxLoop;  // VOQ_MAX_LOOP

  // Extension: sessions (VOQSession): the cookie's name, when it is Secure,
  // its lifetime in the browser (0: until the browser closes), how long a
  // session lives unused and at most, and the bytes it may hold.
  enum class SecureCookie : uint8_t { kAuto, kAlways, kNever };
  static constexpr std::string_view kDefaultSessionCookie = "VOQSID";
  static constexpr long kDefaultSessionIdle = 1800;
  static constexpr long kDefaultSessionLife = 43200;
  static constexpr long kLongestSessionSeconds = 10L * 366 * 86400;
  static constexpr size_t kDefaultSessionMaxData = 65536;
  static constexpr size_t kLargestSessionMaxData = size_t{16} << 20;
  char* session_cookie = nullptr;  // VOQ_SESSION_COOKIE
  size_t session_cookie_size = 0;
  SecureCookie session_secure = SecureCookie::kAuto;     // VOQ_SESSION_SECURE: always, never or auto
  long session_persist = 0;                              // VOQ_SESSION_PERSIST
  long session_idle = kDefaultSessionIdle;               // VOQ_SESSION_IDLE
  long session_life = kDefaultSessionLife;               // VOQ_SESSION_LIFE
  size_t session_max_data = kDefaultSessionMaxData;      // VOQ_SESSION_MAX_DATA

  std::string_view SessionCookie() const {
    return session_cookie ? std::string_view(session_cookie, session_cookie_size) : kDefaultSessionCookie;
  }

  std::string_view DocumentRoot() const {
    return document_root ? std::string_view(document_root, document_root_size) : kDefaultDocumentRoot;
  }
  std::string_view DataDrive() const {
    return data_drive ? std::string_view(data_drive, data_drive_size) : kDefaultDataDrive;
  }
  std::string_view UploadDir() const { return upload_dir ? std::string_view(upload_dir, upload_dir_size) : ""; }
};

// Fills the record from DOCUMENT_ROOT (or VOQ_DOCUMENT_ROOT_PATH), VOQ_DRIVE,
// VOQ_LOCK_TIMEOUT, VOQ_MAX_FORM_DATA, VOQ_MAX_UPLOAD, VOQ_UPLOAD_DIR,
// VOQ_MAX_FIELDS, VOQ_MAX_FILES, VOQ_MAX_COOKIE_DATA, and the store's
// VOQ_STORE, VOQ_COUNTER_STORE, VOQ_SESSION_STORE, VOQ_STORE_PASSWORD_FILE,
// VOQ_SITE, VOQ_STORE_TIMEOUT and VOQ_STORE_RETRY, and
// VOQ_MAX_FIELDS, VOQ_MAX_FILES, VOQ_MAX_COOKIE_DATA, VOQ_MAX_LOOP and the
// VOQ_SESSION_ settings, and
// marks it loaded. A variable that is not set leaves its field as it was, and
// so does a value that is no valid number. Sets no message; its diagnostics,
// one line each, go to `log` unflushed: standard error, for the settings are
// read before the header block may have been written, and a line in front of
// it would spoil the response. VOQ_LOG is not read here (see call_log.h).
void LoadSiteConfig(SiteConfig& site, Environment& env, Output& log);

// The same once: a record already loaded is left as it is, since the
// environment of a process does not change.
inline void LoadSiteConfigOnce(SiteConfig& site, Environment& env, Output& log) {
  if (!site.loaded) LoadSiteConfig(site, env, log);
}

// Returns the record to its initial values and releases its blocks. The
// package never needs it (the record lives as long as the process); a record
// that does not, such as a test's, must be released with it.
void ReleaseSiteConfig(SiteConfig& site);

}  // namespace voq
