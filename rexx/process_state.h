// Everything the package keeps from one call to the next.
#pragma once

#include <type_traits>

#include "frame/call_log.h"
#include "frame/site_config.h"
#include "platform/process.h"
#include "platform/process_host.h"
#include "platform/redis_link.h"
#include "platform/upload_store.h"
#include "state/counters.h"
#include "state/store_counters.h"
#include "state/session.h"

namespace voq::rexx {

// The process state: what outlives a call, in one place, so that whatever
// runs the package (a CGI process today, one that serves many requests
// tomorrow) can find it all, build it and release it. Each domain keeps its
// own logic; this record only owns the data, or names where it is held.
//
// Held here:
// - site: the site settings, read from the environment by the first VOQLoad
//   and kept, blocks and all, because every later call reads them and the
//   environment of a CGI process does not change.
// - counters: this process's copy of the counters table, the table as the
//   file last held it and the changes since, so that a save merges with
//   what other processes wrote meanwhile. Read from the file by the first
//   VOQCount; no heap.
// - store_counters and store_link: when the site keeps its counters in a
//   network store, the additions not sent yet and the connection to it.
//   Both outlive a request in a persistent host (a worker keeps one
//   connection, and a later request sends what an earlier one could not);
//   the link knows the process that opened it, so a child of a fork never
//   uses its parent's. Nothing is opened or loaded until a VOQCount needs it.
// - call_log: what VOQ_LOG asks for, read once, at the first call that
//   fails, and forgotten with the site settings.
// - session: the request's session, made by its VOQSession('Open') and
//   saved and forgotten at its end, so that nothing of it outlives the
//   request; two null pointers until then.
// - output: the block that standard output gathers writes in. Every call
//   hands it over before it returns, so it is empty between calls; it lives
//   here only because 32 kB is too much for the call's own frame.
// Held by the platform, reached through uploads():
// - the files stored for uploads, listed from the moment each exists until
//   it is removed. The body's parser makes them from deep inside VOQParse,
//   which reaches the store by its own functions; the first file made
//   registers their removal at exit, since a program may parse a body
//   without ever calling VOQLoad.
// Not held here, because they end with their call:
// - the fetch cache of VOQOut: the program runs between two calls and may
//   change any variable, so the values a page fetched are good for that
//   call alone.
// - the long-result block of a result over 256 characters (VOQEscape's):
//   the Result in the call's frame owns it and releases it once the binding
//   has copied the text into the interpreter's own block.
// - the handlers of a counters lock wait, put back when the wait ends.
//
// A global one is constant-initialised and trivially destructible: loading
// the library runs no code, and the library has no destructors to run at
// unload (it is linked without the start files that would run them).
struct ProcessState {
  SiteConfig site;
  state::CounterState counters;
  state::StoreCounterState store_counters;
  platform::RedisLink store_link;
  state::SessionState session;  // the request's session, from its VOQSession('Open') to its end
  platform::OutputBlock output;
  bool end_at_exit = false;  // the end of the request is registered to run at exit
  CallLog call_log = CallLog::kUnread;  // VOQ_LOG, read at the first call that fails

  platform::UploadList& uploads() const { return platform::ProcessUploads(); }
};
static_assert(std::is_trivially_destructible_v<ProcessState>, "no destructor may run at unload");

// Builds what the state reads from the environment: the site settings, once
// per process (LoadSiteConfigOnce, which VOQLoad calls too). The counters are
// read from their file by the first VOQCount, which needs no building here.
// Their diagnostics go to `log`.
void BuildProcessState(ProcessState& process, platform::Environment& env, platform::Output& log);

// What the end of a process does to the state, done now: the end of its
// request (below), then the site settings' blocks released and the counters
// table forgotten. The state is then as it was before it was built.
void ReleaseProcessState(ProcessState& process);

// A request's bounds, for a host that runs many requests in one process
// (the exported voqserv_request_begin and voqserv_request_end). The begin
// forgets what the request before left: its stored uploads, its site
// settings (read again by the request's first VOQLoad, so a program may still
// set one before it) and its counters table (read again by its first
// VOQCount). The end saves the counter changes not yet saved (a failure told
// on `log`), hands over what the output block holds and removes the
// request's uploads; false when a save failed. A CGI process's request is
// the process: its end runs when the process exits normally (RunEndAtExit),
// with `process_ends`: additions a store cannot take then are told lost,
// where a worker keeps them for its next request.
void BeginRequest(ProcessState& process);
bool EndRequest(ProcessState& process, platform::Output& log, bool process_ends = false);

}  // namespace voq::rexx
