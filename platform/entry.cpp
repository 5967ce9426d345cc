// The library's entry points. Each one hands its call to Invoke(), the only
// place where the interpreter's calling convention meets the logic, and the
// only try/catch: nothing thrown ever reaches the interpreter.
#include <type_traits>

#include "frame/functions.h"
#include "frame/messages.h"
#include "headers/functions.h"
#include "input/functions.h"
#include "output/functions.h"
#include "platform/process_host.h"
#include "platform/regina_host.h"
#include "platform/saa.h"
#include "state/functions.h"

namespace voq::platform {

namespace {

// Everything the package keeps from one call to the next in this process.
struct Process {
  SiteConfig site;
  state::CounterState counters;
};
static_assert(std::is_trivially_destructible_v<Process>, "no destructor may run at unload");
Process process;  // constant-initialised: loading the library runs no code

// Hands the result to the interpreter: in its own buffer when the text and its
// terminator fit, otherwise in storage it allocates and later releases.
void Deliver(const Result& r, RXSTRING* out) {
  std::string_view text = r.text();
  char* target = out->strptr;
  if (target == nullptr || text.size() + 1 > out->strlength) {
    auto* block = static_cast<char*>(RexxAllocateMemory(text.size() + 1));
    if (block != nullptr) target = block;
    if (target == nullptr) return;
    if (block == nullptr) text = text.substr(0, out->strlength - 1);
    out->strptr = target;
  }
  for (size_t i = 0; i < text.size(); ++i) target[i] = text[i];
  target[text.size()] = '\0';
  out->strlength = text.size();
}

template <typename Body>
unsigned long Invoke(unsigned long argc, const RXSTRING* argv, RXSTRING* result, Body body) noexcept {
  Args::Item items[Args::kHeld];
  for (size_t i = 0; i < argc && i < Args::kHeld; ++i) items[i] = {argv[i].strptr, argv[i].strlength};

  ReginaPool pool;
  ProcessEnvironment env;
  StdOutput out;
  StdInput in;
  ReginaRegistrar registrar;
  Host host{pool, env, out, in, registrar, [] { return time(nullptr); }};
  Result r;
  Call call{Args(argc, items), r, host};
  try {
    body(call);
  } catch (...) {
    // Nothing in the package throws by design; should anything, the program
    // still gets an answer instead of a broken interpreter.
    try {
      r.SetCode(SetMessage(pool, kMsgNoMemory));
    } catch (...) {
      r.SetCode(12);
    }
  }
  out.Drain();
  Deliver(r, result);
  return r.status();
}

}  // namespace

}  // namespace voq::platform

#define VOQ_EXPORT extern "C" __attribute__((visibility("default")))
#define VOQ_FUNCTION(name)                                                                 \
  VOQ_EXPORT unsigned long name(const char*, unsigned long argc, RXSTRING* argv, const char*, \
                                RXSTRING* result)

using voq::Call;
using voq::platform::Invoke;
using voq::platform::process;

// clang-format off
VOQ_FUNCTION(VOQASSIGN)     { return Invoke(argc, argv, result, [](Call& c) { voq::VoqAssign(c); }); }
VOQ_FUNCTION(VOQCOUNT)      { return Invoke(argc, argv, result, [](Call& c) { voq::state::VoqCount(c, process.site, process.counters); }); }
VOQ_FUNCTION(VOQDROP)       { return Invoke(argc, argv, result, [](Call& c) { voq::VoqDrop(c); }); }
VOQ_FUNCTION(VOQLOAD)       { return Invoke(argc, argv, result, [](Call& c) { voq::VoqLoad(c, process.site); }); }
VOQ_FUNCTION(VOQOUT)        { return Invoke(argc, argv, result, [](Call& c) { voq::output::VoqOut(c, process.site); }); }
VOQ_FUNCTION(VOQPARSE)      { return Invoke(argc, argv, result, [](Call& c) { voq::input::VoqParse(c); }); }
VOQ_FUNCTION(VOQQENV)       { return Invoke(argc, argv, result, [](Call& c) { voq::input::VoqQEnv(c); }); }
VOQ_FUNCTION(VOQQMETHOD)    { return Invoke(argc, argv, result, [](Call& c) { voq::VoqQMethod(c); }); }
VOQ_FUNCTION(VOQSWAPCREATE) { return Invoke(argc, argv, result, [](Call& c) { voq::state::VoqSwapCreate(c, process.site); }); }
VOQ_FUNCTION(VOQSWAPIN)     { return Invoke(argc, argv, result, [](Call& c) { voq::state::VoqSwapIn(c); }); }
VOQ_FUNCTION(VOQSWAPOUT)    { return Invoke(argc, argv, result, [](Call& c) { voq::state::VoqSwapOut(c); }); }
VOQ_FUNCTION(VOQSWAPPURGE)  { return Invoke(argc, argv, result, [](Call& c) { voq::state::VoqSwapPurge(c); }); }
VOQ_FUNCTION(VOQUTILS)      { return Invoke(argc, argv, result, [](Call& c) { voq::headers::VoqUtils(c); }); }
// clang-format on

// The HTML command environment: the command is the call's one argument.
VOQ_EXPORT unsigned long HTML(RXSTRING* command, unsigned short* flags, RXSTRING* result) {
  if (flags != nullptr) *flags = 0;  // the handler never reports an error or a failure
  return Invoke(command != nullptr ? 1 : 0, command, result, [](Call& c) { voq::output::Html(c); });
}
