// The page-output package functions.
#pragma once

#include "frame/site_config.h"
#include "frame/voqserv.h"

namespace voq::output {

class PageCache;

// Writes a text or a page file, with its markers resolved, to standard output
// or into a stem. With `pages`, a page file is read through them (a process
// that serves many requests keeps its pages); without, from its file.
void VoqOut(Call& call, const SiteConfig& site, PageCache* pages = nullptr);
// The HTML command environment: argument 1 is the command.
void Html(Call& call);

}  // namespace voq::output
