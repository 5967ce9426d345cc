// The persistent-state package functions.
#pragma once

#include "frame/site_config.h"
#include "frame/voqserv.h"
#include "platform/process.h"
#include "platform/store_link.h"
#include "state/counters.h"
#include "state/store_counters.h"

namespace voq::state {

// Creates, adds to, reads, deletes and saves hit counters: in the counters
// file, or in the store the site names (through `link`; its failures told
// on `log`).
void VoqCount(Call& call, const SiteConfig& site, CounterState& counters, StoreCounterState& stored,
              platform::StoreLink& link, platform::Output& log);
// The same with the counters file, whatever the site names: for the tests
// and benchmarks of the file's rules.
void VoqCount(Call& call, const SiteConfig& site, CounterState& counters);
// Reads the swap control block file; the result is empty unless it fails.
void VoqSwapCreate(Call& call, const SiteConfig& site);
// The other swap entry points do nothing.
void VoqSwapIn(Call& call);
void VoqSwapOut(Call& call);
void VoqSwapPurge(Call& call);

// Extension: appends a line to a file under an exclusive lock.
void VoqAppend(Call& call, const SiteConfig& site);
// Extension: moves a file this request stored to where the program keeps it.
void VoqKeep(Call& call);

}  // namespace voq::state
