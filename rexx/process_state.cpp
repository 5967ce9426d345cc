#include "rexx/process_state.h"

namespace voq::rexx {

void BuildProcessState(ProcessState& process, platform::Environment& env, platform::Output& out) {
  LoadSiteConfigOnce(process.site, env, out);
}

void ReleaseProcessState(ProcessState& process) {
  EndRequest(process);
  ReleaseSiteConfig(process.site);
  process.counters = state::CounterState{};
}

void BeginRequest(ProcessState& process) {
  // What an earlier request left, had it ended without EndRequest.
  platform::RemoveUploads();
}

void EndRequest(ProcessState& process) {
  platform::StdOutput(process.output).Drain();
  platform::RemoveUploads();
}

}  // namespace voq::rexx
