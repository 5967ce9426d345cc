#include "output/functions.h"

namespace voq::output {

// Not yet built: the result is the empty string and nothing is set.
void VoqOut(Call&, const SiteConfig&) {}
void Html(Call&) {}

}  // namespace voq::output
