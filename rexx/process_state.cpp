#include "rexx/process_state.h"

#include "frame/messages.h"

namespace voq::rexx {

namespace {

// The changes a request made to its counters and did not save, saved now:
// merged into the file under its lock, as every save is. A failure is told
// on standard error, since no function call is there to carry the message.
bool SavePendingCounters(state::CounterState& counters, platform::Output& log) {
  if (!counters.loaded || !state::HasPendingChanges(counters)) return true;
  if (state::SaveCounters(counters)) return true;
  const MessageEntry* m = FindMessage(kMsgCountSaveFailed);
  log.Write(m->id);
  log.Write(" ");
  log.Write(m->text);
  log.Write(": ");
  log.Write(counters.Path());
  log.Write("\n");
  return false;
}

}  // namespace

void BuildProcessState(ProcessState& process, platform::Environment& env, platform::Output& log) {
  LoadSiteConfigOnce(process.site, env, log);
}

void ReleaseProcessState(ProcessState& process) {
  platform::StdError log;
  EndRequest(process, log);
  ReleaseSiteConfig(process.site);
  process.call_log = CallLog::kUnread;
  process.counters = state::CounterState{};
  process.pages.Release();
  process.keep_pages = false;
}

void BeginRequest(ProcessState& process) {
  process.keep_pages = true;
  // What an earlier request left, had it ended without EndRequest.
  platform::RemoveUploads();
  // The request's own settings and table, read as a CGI process reads them:
  // the settings by its first VOQLoad, the table by its first VOQCount.
  ReleaseSiteConfig(process.site);
  process.call_log = CallLog::kUnread;
  // Not the whole 14 kB record, which a request may never have touched.
  state::ForgetCounters(process.counters);
}

bool EndRequest(ProcessState& process, platform::Output& log) {
  bool saved = SavePendingCounters(process.counters, log);
  platform::StdOutput(process.output).Drain();
  platform::RemoveUploads();
  return saved;
}

}  // namespace voq::rexx
