// The package's shared types: how a function sees its call (arguments, result,
// host), and the small interfaces through which the logic reaches the
// interpreter and the process. platform/ implements them for the real host;
// the unit tests implement them with fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "frame/text.h"
#include "platform/process.h"

namespace voq {

// Decimal text of a number, written into `out` (at least 21 bytes).
std::string_view FormatDecimal(long long value, char* out);

// ---------------------------------------------------------------------------
// Arguments and result

// The arguments of one call. An omitted argument has no text at all.
class Args {
 public:
  struct Item {
    const char* data;  // null: omitted
    size_t size;
  };
  static constexpr size_t kHeld = 8;  // no function reads beyond its second argument

  Args() = default;
  Args(size_t count, const Item* items) : count_(count), items_(items) {}

  size_t count() const { return count_; }
  bool omitted(size_t i) const { return i >= count_ || i >= kHeld || items_[i].data == nullptr; }
  // The argument's characters with their full length; empty when omitted.
  std::string_view operator[](size_t i) const {
    return omitted(i) ? std::string_view() : std::string_view(items_[i].data, items_[i].size);
  }
  // The argument read as a zero-terminated string.
  std::string_view text_z(size_t i) const { return UpToNul((*this)[i]); }

 private:
  size_t count_ = 0;
  const Item* items_ = nullptr;
};

// What a function hands back: its result string, and the value it returns to
// the interpreter (0 for a valid call; 40 makes the interpreter report an
// incorrect call). A result of up to kCapacity characters is held in place,
// which is all that every function but one ever needs; a longer one is held
// in a block of the package heap that the result owns and releases when it
// ends, after the binding has handed the text to the interpreter.
class Result {
 public:
  static constexpr size_t kCapacity = 256;

  Result() = default;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { ReleaseLong(); }

  // Begins again with the empty result and status 0.
  void Reset() {
    ReleaseLong();
    length_ = 0;
    status_ = 0;
  }

  // Cut to kCapacity: what the short results need.
  void SetText(std::string_view text) {
    ReleaseLong();
    length_ = text.size() < kCapacity ? text.size() : kCapacity;
    for (size_t i = 0; i < length_; ++i) text_[i] = text[i];
  }
  void SetCode(int code) {
    char digits[24];
    SetText(FormatDecimal(code, digits));
  }
  // Room for a result of exactly `size` characters, for the caller to fill:
  // in place when it fits, otherwise a block of its own. Null, with the
  // result left empty, when memory for that block runs out.
  char* Open(size_t size);
  void FailCall() { status_ = 40; }

  std::string_view text() const { return std::string_view(long_ != nullptr ? long_ : text_, length_); }
  unsigned long status() const { return status_; }

 private:
  void ReleaseLong() {
    if (long_ != nullptr) ReleaseLongBlock();
  }
  void ReleaseLongBlock();

  char text_[kCapacity];
  char* long_ = nullptr;  // a result longer than kCapacity, owned
  size_t length_ = 0;
  unsigned long status_ = 0;
};

// ---------------------------------------------------------------------------
// The interpreter's variable pool

// kDropStem is the symbolic drop: the name is read as the program would write
// it, so a stem name such as "S." drops every variable of the stem. Every
// interpreter the package runs in does that; not every one drops a whole stem
// for the direct drop, kDrop.
enum class VarCode : uint8_t { kSet = 0, kFetch = 1, kDrop = 2, kDropStem = 5 };

// Result flags of one request.
enum : uint8_t { kVarOk = 0, kVarNew = 1, kVarBadName = 8, kVarMemory = 16 };

// One request of a chain. Names are used exactly as given (direct requests),
// but for kDropStem.
struct VarRequest {
  std::string_view name;
  std::string_view value;  // the value to set; unused by drops
  VarCode code = VarCode::kSet;
  uint8_t ret = 0;         // the interpreter's result flags, after sending
};

// A fetched value, in storage that the interpreter allocated.
struct FetchedValue {
  const char* data = nullptr;
  size_t size = 0;
  void* storage = nullptr;
};

class VariablePool {
 public:
  virtual ~VariablePool() = default;
  // Carries out the requests in order with one interpreter call, sets each
  // request's ret, and returns the call's own code.
  virtual unsigned long Send(VarRequest* requests, size_t count) = 0;
  // A direct fetch into storage the interpreter allocates. On 0 the value is
  // in `out` and must be handed back with Release().
  virtual unsigned long Fetch(std::string_view name, FetchedValue* out) = 0;
  virtual void Release(FetchedValue* value) = 0;

  // The message SetMessage set last through this pool, -1 before any: what
  // the call's outcome was, for the log line of a call that failed. A pool
  // lives as long as its call.
  int last_message = -1;
};

// Sends one request alone.
inline unsigned long SendOne(VariablePool& pool, VarRequest& request) { return pool.Send(&request, 1); }

// ---------------------------------------------------------------------------
// The process

using platform::Environment;
using platform::Input;
using platform::Output;

// Registration of the package's names with the interpreter. A name is
// registered with the library's own function of that name, an environment
// with its handler; which those are is the registrar's to know.
class Registrar {
 public:
  virtual ~Registrar() = default;
  virtual unsigned long RegisterFunction(const char* name) = 0;
  virtual unsigned long DeregisterFunction(const char* name) = 0;
  virtual unsigned long RegisterEnvironment(const char* env) = 0;
  virtual unsigned long DeregisterEnvironment(const char* env) = 0;
};

using Clock = time_t (*)();

// Everything a function reaches outside its own arguments.
struct Host {
  VariablePool& pool;
  Environment& env;
  Output& out;
  Input& in;
  Registrar& registrar;
  Clock now;
};

// One call of a package function.
struct Call {
  Args args;
  Result& result;
  Host& host;
};

}  // namespace voq
