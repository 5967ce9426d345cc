/*
 * Keeps the interpreter's variables, the environment, the input and the registrar in memory, so
 * that tests can run package code without a real host. The pool holds variables set by full name
 * in one map and values given to whole stems in another; reads try the first and fall back to the
 * second. Requests pass through the same lookup to tell new names from old ones. Fetched values
 * are heap blocks counted until they are released.
 */
#include "tests/fakes/fake_host.h"

#include <cstdlib>
#include <cstring>

namespace voq::testing {

// Each Harness reads this at every clock call, so a change moves the time of existing harnesses
// too and stays in force until the next assignment.
time_t fake_now = 0;

namespace {

bool SymbolChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("._!?@#$", c) != nullptr;
}

// Direct names: the stem part must be an upper-case symbol; a tail after the
// first "." is taken literally and may hold anything.
bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  size_t dot = name.find('.');
  std::string_view head = name.substr(0, dot);
  if (head.empty()) return false;
  for (char c : head)
    if (!SymbolChar(c)) return false;
  return true;
}

// Keeps the period, because stem values are stored under it: "A.B.C" gives "A.", and a name
// without a period gives an empty string.
std::string StemOf(const std::string& name) {
  size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot + 1);
}

}  // namespace

std::optional<std::string> FakePool::Get(const std::string& name) const {
  auto it = vars.find(name);
  if (it != vars.end()) return it->second;
  std::string stem = StemOf(name);
  if (!stem.empty()) {
    auto s = stem_values.find(stem);
    if (s != stem_values.end()) return s->second;
  }
  return std::nullopt;
}

void FakePool::Set(const std::string& name, const std::string& value) { vars[name] = value; }

std::map<std::string, std::string> FakePool::WithPrefix(const std::string& prefix) const {
  std::map<std::string, std::string> found;
  for (const auto& [name, value] : vars)
    if (name.compare(0, prefix.size(), prefix) == 0) found[name] = value;
  return found;
}

unsigned long FakePool::Send(VarRequest* requests, size_t count) {
  std::vector<VarRequest> copy;
  unsigned long rc = 0;
  for (size_t i = 0; i < count; ++i) {
    VarRequest& r = requests[i];
    std::string name(r.name);
    sent_names.push_back(name);
    if (!ValidName(r.name)) {
      r.ret = kVarBadName;
    } else if (r.code == VarCode::kSet) {
      // Asked before anything is stored, since afterwards the name would no longer look new. A
      // variable covered only by its stem's value counts as existing.
      bool is_new = !Has(name);
      if (name.back() == '.') {
        // Setting a stem gives every variable of it that value.
        for (auto it = vars.begin(); it != vars.end();)
          it = it->first.compare(0, name.size(), name) == 0 ? vars.erase(it) : std::next(it);
        // The tails had to go first: Get looks in vars before stem_values, so an old tail would
        // hide the new value.
        stem_values[name] = std::string(r.value);
      } else {
        vars[name] = std::string(r.value);
      }
      // A forced flag changes only the answer; the value has been stored by now.
      r.ret = force_set_ret != 0 ? force_set_ret : static_cast<uint8_t>(is_new ? kVarNew : kVarOk);
    } else if (r.code == VarCode::kDrop && name.back() == '.') {
      r.ret = kVarNew;  // as the stricter interpreter answers: the direct drop of a stem drops nothing
    } else if (r.code == VarCode::kDrop || r.code == VarCode::kDropStem) {
      bool existed = Has(name) || stem_values.count(name) != 0;
      if (name.back() == '.') {
        for (auto it = vars.begin(); it != vars.end();)
          it = it->first.compare(0, name.size(), name) == 0 ? vars.erase(it) : std::next(it);
        stem_values.erase(name);
        // Dropping a whole stem answers kVarOk even when it held nothing.
        existed = true;
      } else {
        vars.erase(name);
      }
      r.ret = existed ? kVarOk : kVarNew;
    }
    rc |= r.ret;
    copy.push_back(r);
  }
  sends.push_back(copy);
  return rc;
}

unsigned long FakePool::Fetch(std::string_view name, FetchedValue* out) {
  ++fetches;
  *out = FetchedValue();
  if (fail_fetch) return kVarMemory;
  if (!ValidName(name)) return kVarBadName;
  std::optional<std::string> value = Get(std::string(name));
  if (!value) return kVarNew;
  // The extra byte holds a terminator that size leaves out, and gives even an empty value a block
  // of its own.
  char* storage = static_cast<char*>(std::malloc(value->size() + 1));
  std::memcpy(storage, value->data(), value->size());
  storage[value->size()] = '\0';
  out->storage = storage;
  out->data = storage;
  out->size = value->size();
  ++outstanding;
  ++outstanding_in_all_pools;
  return 0;
}

void FakePool::Release(FetchedValue* value) {
  // A value that holds no storage leaves both counts alone, and the reset below makes a second
  // release harmless.
  if (value->storage != nullptr) {
    std::free(value->storage);
    --outstanding;
    --outstanding_in_all_pools;
  }
  *value = FetchedValue();
}

const char* FakeEnv::Get(const char* name) {
  ++gets;
  auto it = vars.find(name);
  return it == vars.end() ? nullptr : it->second.c_str();
}

bool FakeEnv::Put(const char* name, const char* value) {
  vars[name] = value;
  return true;
}

size_t FakeInput::ReadLine(char* buffer, size_t max) {
  size_t n = 0;
  // With "ab\ncd" and a max of 2, successive calls give "ab", "\n", "cd" and then 0 for the end.
  // No terminator is added.
  while (n < max && pos < data.size()) {
    char c = data[pos++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  return n;
}

unsigned long FakeRegistrar::RegisterFunction(const char* name) {
  calls.push_back(std::string("register ") + name);
  // The call is recorded even when refused, and one entry in refuse answers both registering and
  // deregistering that name.
  auto it = refuse.find(name);
  return it == refuse.end() ? 0 : it->second;
}

unsigned long FakeRegistrar::DeregisterFunction(const char* name) {
  calls.push_back(std::string("deregister ") + name);
  auto it = refuse.find(name);
  return it == refuse.end() ? 0 : it->second;
}

unsigned long FakeRegistrar::RegisterEnvironment(const char* env) {
  calls.push_back(std::string("environment ") + env);
  auto it = refuse.find(env);
  return it == refuse.end() ? 0 : it->second;
}

unsigned long FakeRegistrar::DeregisterEnvironment(const char* env) {
  calls.push_back(std::string("drop environment ") + env);
  return 0;
}

time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm reads the fields as UTC whatever the machine's time zone, so Utc(1970, 1, 2) is 86400.
  return timegm(&t);
}

}  // namespace voq::testing
