// The library's entry points. Each one hands its call to Invoke(), the only
// place where the interpreter's calling convention meets the logic. The
// package is built without exceptions, so nothing thrown can reach the
// interpreter: a throw added anywhere fails the build.
#include "frame/call_log.h"
#include "frame/functions.h"
#include "frame/package_names.h"
#include "headers/functions.h"
#include "input/functions.h"
#include "output/functions.h"
#include "include/voqserv/host.h"
#include "platform/exit_hook.h"
#include "platform/process_host.h"
#include "rexx/entry.h"
#include "rexx/interpreter.h"
#include "rexx/process_state.h"
#include "rexx/result.h"
#include "rexx/saa.h"
#include "state/functions.h"

namespace voq::rexx {

namespace {

ProcessState process;  // constant-initialised: loading the library runs no code

// A CGI process's request ends with the process: its end then saves the
// counter changes that no save was due for yet (a save happens at most once a
// minute), so that a second counter's hits are not lost, and saves the
// session's changes. Registered by the first VOQCount or VOQSession, the
// functions that leave changes behind them.
void EndAtExit() {
  platform::StdError log;
  EndRequest(process, log, true);
}

void RunEndAtExit() {
  if (!process.end_at_exit) process.end_at_exit = platform::RunAtExit(EndAtExit);
}

// Extension: a call whose message says it failed writes its line to standard
// error when VOQ_LOG asks for it. The setting is read at the first such call
// of the process (of the request, in a persistent host), so a call that
// succeeds pays for the comparison alone.
void LogIfFailed(std::string_view function, VariablePool& pool) {
  if (!CallFailed(pool)) return;
  if (process.call_log == CallLog::kUnread) process.call_log = ReadCallLog(platform::ProcessEnvironment().Get("VOQ_LOG"));
  if (process.call_log != CallLog::kStandardError) return;
  platform::StdError log;
  WriteCallLog(function, pool, log);
}

template <typename Body>
unsigned long Invoke(std::string_view function, unsigned long argc, const RXSTRING* argv, RXSTRING* result,
                     Body body) noexcept {
  Args::Item items[Args::kHeld];
  for (size_t i = 0; i < argc && i < Args::kHeld; ++i) items[i] = {argv[i].strptr, argv[i].strlength};

  InterpreterPool pool;
  platform::ProcessEnvironment env;
  platform::StdOutput out(process.output);
  platform::StdInput in;
  InterpreterRegistrar registrar;
  Host host{pool, env, out, in, registrar, [] { return time(nullptr); }};
  Result r;
  Call call{Args(argc, items), r, host};
  body(call);
  out.Drain();
  LogIfFailed(function, pool);
  DeliverResult(r.text(), result, RexxAllocateMemory);
  return r.status();
}

}  // namespace

}  // namespace voq::rexx

#define VOQ_EXPORT extern "C" __attribute__((visibility("default")))
#define VOQ_FUNCTION(name)                                                                 \
  VOQ_EXPORT unsigned long name(const char*, unsigned long argc, RXSTRING* argv, const char*, \
                                RXSTRING* result)

// Each exported function of the package's names, declared from their list,
// so that a row below without its name there fails to compile, and a name
// there without its row here fails the exports check.
#define VOQ_DECLARED_Function(symbol) VOQ_FUNCTION(symbol);
#define VOQ_DECLARED_Unregistered(symbol) VOQ_FUNCTION(symbol);
#define VOQ_DECLARED_Refused(symbol)
#define VOQ_DECLARED_Environment(symbol)
#define VOQ_DECLARED(name, symbol, ordinal, kind) VOQ_DECLARED_##kind(symbol)
VOQ_PACKAGE_NAMES(VOQ_DECLARED)

using voq::Call;
using voq::rexx::Invoke;
using voq::rexx::process;
using voq::rexx::RunEndAtExit;

// clang-format off
VOQ_FUNCTION(VOQASSIGN)     { return Invoke("VOQAssign", argc, argv, result, [](Call& c) { voq::VoqAssign(c); }); }
VOQ_FUNCTION(VOQCOUNT)      { RunEndAtExit(); return Invoke("VOQCount", argc, argv, result, [](Call& c) { voq::platform::StdError log; voq::state::VoqCount(c, process.site, process.counters, process.store_counters, process.store_link, log); }); }
VOQ_FUNCTION(VOQDROP)       { return Invoke("VOQDrop", argc, argv, result, [](Call& c) { voq::VoqDrop(c); }); }
VOQ_FUNCTION(VOQLOAD)       { return Invoke("VOQLoad", argc, argv, result, [](Call& c) { voq::platform::StdError log; voq::VoqLoad(c, process.site, log); }); }
VOQ_FUNCTION(VOQOUT)        { return Invoke("VOQOut", argc, argv, result, [](Call& c) { voq::output::VoqOut(c, process.site); }); }
VOQ_FUNCTION(VOQPARSE)      { return Invoke("VOQParse", argc, argv, result, [](Call& c) { voq::input::VoqParse(c, process.site); }); }
VOQ_FUNCTION(VOQQENV)       { return Invoke("VOQQEnv", argc, argv, result, [](Call& c) { voq::input::VoqQEnv(c); }); }
VOQ_FUNCTION(VOQQMETHOD)    { return Invoke("VOQQMethod", argc, argv, result, [](Call& c) { voq::VoqQMethod(c); }); }
VOQ_FUNCTION(VOQSWAPCREATE) { return Invoke("VOQSwapCreate", argc, argv, result, [](Call& c) { voq::state::VoqSwapCreate(c, process.site); }); }
VOQ_FUNCTION(VOQSWAPIN)     { return Invoke("VOQSwapIn", argc, argv, result, [](Call& c) { voq::state::VoqSwapIn(c); }); }
VOQ_FUNCTION(VOQSWAPOUT)    { return Invoke("VOQSwapOut", argc, argv, result, [](Call& c) { voq::state::VoqSwapOut(c); }); }
VOQ_FUNCTION(VOQSWAPPURGE)  { return Invoke("VOQSwapPurge", argc, argv, result, [](Call& c) { voq::state::VoqSwapPurge(c); }); }
VOQ_FUNCTION(VOQUTILS)      { return Invoke("VOQUtils", argc, argv, result, [](Call& c) { voq::headers::VoqUtilsWith(c, process.session.session); }); }
VOQ_FUNCTION(VOQESCAPE)     { return Invoke("VOQEscape", argc, argv, result, [](Call& c) { voq::VoqEscape(c); }); }
VOQ_FUNCTION(VOQDECODE)     { return Invoke("VOQDecode", argc, argv, result, [](Call& c) { voq::VoqDecode(c); }); }
VOQ_FUNCTION(VOQSESSION)    { RunEndAtExit(); return Invoke("VOQSession", argc, argv, result, [](Call& c) { process.session.link = &process.store_link; voq::state::VoqSession(c, process.site, process.session); }); }
VOQ_FUNCTION(VOQFIELD)      { return Invoke("VOQField", argc, argv, result, [](Call& c) { voq::input::VoqField(c); }); }
VOQ_FUNCTION(VOQAPPEND)     { return Invoke("VOQAppend", argc, argv, result, [](Call& c) { voq::state::VoqAppend(c, process.site); }); }
VOQ_FUNCTION(VOQKEEP)       { return Invoke("VOQKeep", argc, argv, result, [](Call& c) { voq::state::VoqKeep(c); }); }
// clang-format on

// The HTML command environment: the command is the call's one argument.
VOQ_EXPORT unsigned long HTML(RXSTRING* command, unsigned short* flags, RXSTRING* result) {
  if (flags != nullptr) *flags = 0;  // the handler never reports an error or a failure
  return Invoke("HTML", command != nullptr ? 1 : 0, command, result, [](Call& c) { voq::output::Html(c); });
}

// Extension: a request's bounds, for a host that runs many requests in one
// process (include/voqserv/host.h).
VOQ_EXPORT void voqserv_request_begin(void) { voq::rexx::BeginRequest(process); }

VOQ_EXPORT int voqserv_request_end(void) {
  voq::platform::StdError log;
  return voq::rexx::EndRequest(process, log) ? 0 : 1;
}

// The function of every Refused name: each call of one fails as an
// incorrect call, an error of the program.
static unsigned long NoFunction(const char*, unsigned long, RXSTRING*, const char*, RXSTRING*) { return 40; }

namespace voq::rexx {

namespace {

struct Registered {
  std::string_view name;  // the name's symbol: the function list's name in upper case
  RexxFunctionHandler* function;
};

// The function for each name VOQLoad registers, made from the names' list.
#define VOQ_REGISTERED_Function(symbol) {#symbol, symbol},
#define VOQ_REGISTERED_Refused(symbol) {#symbol, NoFunction},
#define VOQ_REGISTERED_Unregistered(symbol)
#define VOQ_REGISTERED_Environment(symbol)
#define VOQ_REGISTERED(name, symbol, ordinal, kind) VOQ_REGISTERED_##kind(symbol)
constexpr Registered kRegistered[] = {VOQ_PACKAGE_NAMES(VOQ_REGISTERED)};
static_assert(sizeof(kRegistered) / sizeof(kRegistered[0]) == kFunctionCount, "one function for each registered name");

}  // namespace

RexxFunctionHandler* FunctionFor(const char* name) {
  std::string_view wanted(name);
  for (const Registered& r : kRegistered)
    if (SameWord(wanted, r.name)) return r.function;
  return nullptr;
}

RexxSubcomHandler* HtmlHandler() { return HTML; }

}  // namespace voq::rexx
