// The persistent-state package functions.
#pragma once

#include "frame/site_config.h"
#include "frame/voqserv.h"

namespace voq::state {

// Per-process counter data. Constant-initialised and trivially destructible,
// so that it costs nothing when the library is loaded.
struct CounterState {};

// Creates, adds to, reads, deletes and saves hit counters.
void VoqCount(Call& call, const SiteConfig& site, CounterState& counters);
// Reads the swap control block file.
void VoqSwapCreate(Call& call, const SiteConfig& site);
// The other swap entry points do nothing.
void VoqSwapIn(Call& call);
void VoqSwapOut(Call& call);
void VoqSwapPurge(Call& call);

}  // namespace voq::state
