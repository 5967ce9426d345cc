#include "rexx/process_state.h"

#include <ctime>
#include <string>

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
  // One write for the line, as every line of the error stream goes out.
  std::string line;
  line.append(m->id).append(" ").append(m->text).append(": ").append(counters.Path()).append("\n");
  log.Write(line);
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
