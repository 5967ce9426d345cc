#include "state/functions.h"

namespace voq::state {

// Not yet built: the result is the empty string and nothing is set.
void VoqCount(Call&, const SiteConfig&, CounterState&) {}
void VoqSwapCreate(Call&, const SiteConfig&) {}
void VoqSwapIn(Call&) {}
void VoqSwapOut(Call&) {}
void VoqSwapPurge(Call&) {}

}  // namespace voq::state
