// The page-output package functions.
#pragma once

#include "frame/site_config.h"
#include "frame/voqserv.h"

namespace voq::output {

// Writes a text or a page file, with its markers resolved, to standard output
// or into a stem.
void VoqOut(Call& call, const SiteConfig& site);
// The HTML command environment: argument 1 is the command.
void Html(Call& call);

}  // namespace voq::output
