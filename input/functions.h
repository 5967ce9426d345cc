// The request-input package functions.
#pragma once

#include "frame/site_config.h"
#include "frame/voqserv.h"

namespace voq::input {

// Reads the request's form data into REXX variables, within the site's
// bounds.
void VoqParse(Call& call, const SiteConfig& site);
// Reports the CGI environment on standard output or in a stem.
void VoqQEnv(Call& call);
// Extension: the value of one field, read by its literal name in the stem
// VOQParse filled, or the default when it is not set.
void VoqField(Call& call);

}  // namespace voq::input
