// Variable markers in page text: "<&name>" stands for the value of the REXX
// variable NAME of the calling program.
#pragma once

#include <string_view>

#include "frame/buffer.h"
#include "frame/voqserv.h"

namespace voq::output {

// The loops of a page that a line stands in (output/template.h). A marker
// whose name begins with the stem of a loop in force, the innermost such,
// reads that pass's row: "<&row.name>" in the third pass of "<&*ROW.>" reads
// ROW.3.NAME, and "<&row.#>" is the pass's number.
class LoopScope {
 public:
  // When `name` (upper case) begins with a loop's stem: the name with that
  // stem replaced by the pass's row in `row` (as "ROW.3."), the rest of the
  // name in `rest`, the pass's number in `pass`; false otherwise.
  virtual bool Resolve(std::string_view name, std::string_view* row, std::string_view* rest,
                       unsigned long* pass) const = 0;

 protected:
  ~LoopScope() = default;
};

// Replaces the contents of `out` with `line`, in which every marker "<&name>"
// (the name being all up to the next ">") is replaced by the value of the
// variable whose name is the upper-cased name, fetched exactly as it stands
// with one pool call and cut at the value's first zero byte. A marker that
// cannot be fetched is written back as "&lt;&amp;" NAME "&gt;". A marker
// "<&:name>" stands for the same variable's value escaped as HTML text. Values are
// copied unchanged and never scanned for markers. `out` keeps its storage
// from line to line and grows by doubling. Returns false when memory runs
// out; `out` then holds part of the line, and no fetched value is held.
// Within a loop, `scope` resolves the names that read its rows; without one
// (null) every name is read as it stands. With `block_marker`, it is set when
// a marker written back begins with a block's character (output/template.h):
// a page that may hold blocks is told so at no cost to one that does not.
bool SubstituteVariables(VariablePool& pool, std::string_view line, Buffer& out,
                         const LoopScope* scope = nullptr, bool* block_marker = nullptr);

}  // namespace voq::output
