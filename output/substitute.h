// Variable markers in page text: "<&name>" stands for the value of the REXX
// variable NAME of the calling program.
#pragma once

#include <string_view>

#include "frame/buffer.h"
#include "frame/voqserv.h"

namespace voq::output {

// Replaces the contents of `out` with `line`, in which every marker "<&name>"
// (the name being all up to the next ">") is replaced by the value of the
// variable whose name is the upper-cased name, fetched exactly as it stands
// with one pool call and cut at the value's first zero byte. A marker that
// cannot be fetched is written back as "&lt;&amp;" NAME "&gt;". A marker
// "<&:name>" stands for the same variable's value escaped as HTML text. Values are
// copied unchanged and never scanned for markers. `out` keeps its storage
// from line to line and grows by doubling. Returns false when memory runs
// out; `out` then holds part of the line, and no fetched value is held.
bool SubstituteVariables(VariablePool& pool, std::string_view line, Buffer& out);

}  // namespace voq::output
