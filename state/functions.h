// The persistent-state package functions.
#pragma once

#include "frame/site_config.h"
#include "frame/voqserv.h"
#include "state/counters.h"

namespace voq::state {

// Creates, adds to, reads, deletes and saves hit counters.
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
