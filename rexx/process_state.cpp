#include "rexx/process_state.h"

#include <ctime>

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

// The additions a store has not had yet: sent at the request's end.
bool SavePendingInStore(ProcessState& process, platform::Output& log, bool process_ends) {
  const state::StoreCounterState& stored = process.store_counters;
  if (stored.pending.empty() && stored.unsure.empty()) return true;
  if (!state::StoreCounters::Wanted(process.site)) return true;  // left for a request of their store
  state::StoreCounters store(process.site, process.store_counters, process.store_link, log);
  return store.SaveAtEnd(time(nullptr), process_ends);
}

}  // namespace

void BuildProcessState(ProcessState& process, platform::Environment& env, platform::Output& log) {
  LoadSiteConfigOnce(process.site, env, log);
}

void ReleaseProcessState(ProcessState& process) {
  platform::StdError log;
  EndRequest(process, log, true);
  ReleaseSiteConfig(process.site);
  process.call_log = CallLog::kUnread;
  process.counters = state::CounterState{};
  process.store_counters = state::StoreCounterState{};
  process.store_link.Close();
}

void BeginRequest(ProcessState& process) {
  // What an earlier request left, had it ended without EndRequest.
  platform::RemoveUploads();
  // The request's own settings and table, read as a CGI process reads them:
  // the settings by its first VOQLoad, the table by its first VOQCount.
  ReleaseSiteConfig(process.site);
  process.call_log = CallLog::kUnread;
  process.counters = state::CounterState{};
  state::BeginStoreRequest(process.store_counters);
  state::ReleaseSession(process.session);
}

bool EndRequest(ProcessState& process, platform::Output& log, bool process_ends) {
  bool saved = SavePendingCounters(process.counters, log);
  saved = SavePendingInStore(process, log, process_ends) && saved;
  if (process.session.session != nullptr && !state::EndSession(process.session, time(nullptr), log)) saved = false;
  state::ReleaseSession(process.session);
  platform::StdOutput(process.output).Drain();
  platform::RemoveUploads();
  return saved;
}

}  // namespace voq::rexx
