/*
 * Builds the environment array a request's program starts with, from two layers. Capture filters
 * the pool's own variables and the --env items through Keep into kept_, which each later Build
 * reads and leaves unchanged. Build lays those under the request's parameters in one string, then
 * points entries_ into it, so the array belongs to this object.
 */
#include "fcgi/environment.h"

#include <cstring>

#include "fcgi/script_path.h"

namespace voq::fcgi {

namespace {

// The length of an entry's name, or 0 when it is no NAME=value entry.
std::size_t NameLength(const char* entry) {
  // "TZ=UTC" gives 2; "TZ" and "=UTC" give 0.
  const char* equals = std::strchr(entry, '=');
  return equals && equals != entry ? static_cast<std::size_t>(equals - entry) : 0;
}

bool SameName(const char* a, std::size_t a_length, const char* b) {
  // b[a_length] is read only after that many characters matched, so it lies within b. With "LANG"
  // and 4, "LANGUAGE=en" fails on its 'U'.
  return std::strncmp(a, b, a_length) == 0 && b[a_length] == '=';
}

bool IsProxy(const char* entry) { return std::strncmp(entry, "HTTP_PROXY=", 11) == 0; }

}  // namespace

bool IsRequestOnly(const char* entry) { return std::strncmp(entry, "HTTP_", 5) == 0; }

// What a program needs of the pool's own environment to run as it does from
// the command line: its language, its time zone, where the interpreter and
// the package are, and the package's own settings.
constexpr const char* kPassedNames[] = {"LANG=", "TZ=", "REGINA_ADDON_DIR=", "LD_LIBRARY_PATH="};
constexpr const char* kPassedPrefixes[] = {"LC_", "VOQ_"};
constexpr char kBasePath[] = "PATH=/usr/local/bin:/usr/bin:/bin";

bool IsPassedOn(const char* entry) {
  for (const char* name : kPassedNames)
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
  for (const char* prefix : kPassedPrefixes)
    if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0 && NameLength(entry) > 0) return true;
  return false;
}

void Environment::Keep(const std::string& entry) {
  std::size_t length = NameLength(entry.c_str());
  if (length == 0 || IsRequestOnly(entry.c_str())) return;
  for (std::string& kept : kept_) {
    // Replacing in place keeps each name in kept_ once, which Build relies on: it checks kept
    // entries against the parameters, not against each other.
    if (SameName(entry.c_str(), length, kept.c_str())) {
      kept = entry;
      return;
    }
  }
  kept_.push_back(entry);
}

void Environment::Capture(char* const* env, const std::vector<std::string>& extra) {
  kept_.clear();
  Keep(kBasePath);
  for (char* const* p = env; p && *p; ++p)
    if (IsPassedOn(*p)) Keep(*p);
  for (const std::string& item : extra) {
    if (item.find('=') != std::string::npos) {
      Keep(item);
      continue;
    }
    // A bare name missing from env adds nothing and leaves what is kept: "PATH" then still means
    // kBasePath.
    for (char* const* p = env; p && *p; ++p)
      if (SameName(item.c_str(), item.size(), *p)) Keep(*p);
  }
}

char** Environment::Build(char* const* params) {
  storage_.clear();
  starts_.clear();
  auto add = [this](const char* entry) {
    // Offsets, not pointers: a later append may move the string's buffer.
    starts_.push_back(storage_.size());
    storage_.append(entry);
    storage_.push_back('\0');
  };
  static const char kScriptFilename[] = "SCRIPT_FILENAME=";
  auto in_params = [params](const char* name, std::size_t length, char* const* before) {
    // A null before searches all parameters; otherwise only those ahead of it, so of "A=1" and
    // "A=2" the second finds the first and is dropped.
    for (char* const* p = params; p && *p && p != before; ++p)
      if (SameName(name, length, *p)) return true;
    return false;
  };
  for (const std::string& entry : kept_) {
    std::size_t length = NameLength(entry.c_str());
    if (!in_params(entry.c_str(), length, nullptr)) add(entry.c_str());
  }
  for (char* const* p = params; p && *p; ++p) {
    std::size_t length = NameLength(*p);
    if (length == 0 || IsProxy(*p) || in_params(*p, length, p)) continue;
    if (std::strncmp(*p, kScriptFilename, sizeof kScriptFilename - 1) == 0) {
      // The program sees its file's path as a CGI server gives it.
      starts_.push_back(storage_.size());
      storage_.append(kScriptFilename);
      storage_.append(PlainScriptFilename(*p + sizeof kScriptFilename - 1));
      storage_.push_back('\0');
      continue;
    }
    add(*p);
  }
  entries_.clear();
  // Pointers are taken only now that storage_ has its final size.
  for (std::string::size_type start : starts_) entries_.push_back(&storage_[start]);
  entries_.push_back(nullptr);
  return entries_.data();
}

}  // namespace voq::fcgi
