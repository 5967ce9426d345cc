// The two site settings, read from the environment once per process.
#pragma once

#include <cstddef>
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

  std::string_view DocumentRoot() const {
    return document_root ? std::string_view(document_root, document_root_size) : kDefaultDocumentRoot;
  }
  std::string_view DataDrive() const {
    return data_drive ? std::string_view(data_drive, data_drive_size) : kDefaultDataDrive;
  }
};

// Fills the record from DOCUMENT_ROOT (or VOQ_DOCUMENT_ROOT_PATH),
// VOQ_DRIVE and VOQ_LOCK_TIMEOUT, and marks it loaded. A variable that is not
// set leaves its field as it was. Sets no message; its one diagnostic goes to
// `out` unflushed.
void LoadSiteConfig(SiteConfig& site, Environment& env, Output& out);

// Returns the record to its initial values and releases its blocks. The
// package never needs it (the record lives as long as the process); a record
// that does not, such as a test's, must be released with it.
void ReleaseSiteConfig(SiteConfig& site);

}  // namespace voq
