// A faithful stand-in for the interpreter and the process, for unit tests.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame/site_config.h"
#include "frame/voqserv.h"

namespace voq::testing {

// The variable pool: direct requests, real result flags, stems that can be
// dropped whole or set as a whole, and fetched storage counted so that a test
// can assert that nothing is left outstanding.
class FakePool final : public VariablePool {
 public:
  unsigned long Send(VarRequest* requests, size_t count) override;
  unsigned long Fetch(std::string_view name, FetchedValue* out) override;
  void Release(FetchedValue* value) override;

  // The variable's value as the program would read it, or nullopt.
  std::optional<std::string> Get(const std::string& name) const;
  void Set(const std::string& name, const std::string& value);
  bool Has(const std::string& name) const { return Get(name).has_value(); }
  // Every variable whose name begins with `prefix`, in name order.
  std::map<std::string, std::string> WithPrefix(const std::string& prefix) const;

  std::map<std::string, std::string> vars;
  std::map<std::string, std::string> stem_values;  // a value given to a whole stem
  std::vector<std::vector<VarRequest>> sends;       // every Send, with its requests
  std::vector<std::string> sent_names;              // their names, in order (copies)
  int fetches = 0;
  int outstanding = 0;        // fetched storage not yet released
  // The same over every pool there has been, so that a sweep can see that a
  // run left no fetched value held in whichever pools it made.
  inline static long outstanding_in_all_pools = 0;
  bool fail_fetch = false;    // every fetch reports a memory failure
  uint8_t force_set_ret = 0;  // a flag every set request reports instead
};

class FakeEnv final : public Environment {
 public:
  const char* Get(const char* name) override;
  bool Put(const char* name, const char* value) override;
  std::map<std::string, std::string> vars;
  int gets = 0;
};

class FakeOutput final : public Output {
 public:
  void Write(std::string_view text) override {
    ++writes;
    text_.append(text);
  }
  void Flush() override {
    ++flushes;
    flushed = text_.size();
  }
  const std::string& text() const { return text_; }
  void Clear() {
    text_.clear();
    flushed = 0;
  }
  size_t Mark() override { return text_.size(); }
  // As the process's output: what a flush sent is gone.
  bool TakeBack(size_t mark) override {
    if (mark < flushed || mark > text_.size()) return false;
    text_.resize(mark);
    return true;
  }
  int flushes = 0;
  int writes = 0;
  size_t flushed = 0;  // how much of the text had been written at the last flush

 private:
  std::string text_;
};

class FakeInput final : public Input {
 public:
  size_t ReadLine(char* buffer, size_t max) override;
  std::string data;
  size_t pos = 0;
};

class FakeRegistrar final : public Registrar {
 public:
  unsigned long RegisterFunction(const char* name) override;
  unsigned long DeregisterFunction(const char* name) override;
  unsigned long RegisterEnvironment(const char* env) override;
  unsigned long DeregisterEnvironment(const char* env) override;

  std::map<std::string, unsigned long> refuse;  // name -> the code to answer
  std::vector<std::string> calls;
};

// A site configuration that releases what LoadSiteConfig gave it.
struct ScopedSite : SiteConfig {
  ScopedSite() = default;
  ScopedSite(const ScopedSite&) = delete;
  ~ScopedSite() { ReleaseSiteConfig(*this); }
};

// The fixed clock of every harness.
extern time_t fake_now;

// One host and a call runner.
class Harness {
 public:
  using Arg = std::optional<std::string>;  // nullopt: an omitted argument

  FakePool pool;
  FakeEnv env;
  FakeOutput out;
  FakeInput in;
  FakeRegistrar registrar;
  Host host{pool, env, out, in, registrar, [] { return fake_now; }};
  Result result;

  // Runs `fn(call)` with the given arguments and returns the result string.
  template <typename Fn>
  std::string Run(Fn fn, const std::vector<Arg>& args = {}) {
    std::vector<Args::Item> items;
    for (const Arg& a : args) items.push_back(a ? Args::Item{a->data(), a->size()} : Args::Item{nullptr, 0});
    result.Reset();
    Call call{Args(items.size(), items.data()), result, host};
    fn(call);
    return std::string(result.text());
  }

  std::string Msgi() const { return pool.Get("VOQ_MSGI").value_or("<unset>"); }
  std::string Retc() const { return pool.Get("VOQ_RETC").value_or("<unset>"); }
  std::string Mtxt() const { return pool.Get("VOQ_MTXT").value_or("<unset>"); }
};

// Seconds since the epoch for a UTC date and time.
time_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace voq::testing
