// Extension: the log line of a call that failed. With VOQ_LOG=stderr, every
// call whose message carries a return code of 4 or more (a warning, an error
// or a severe error) writes one line to standard error, which a server puts
// in its error log:
//
//   voqserv: VOQParse: VOQPAR055E The form data has more than 2000 elements.
//
// The program still sees the outcome in its result and VOQ_MSGI as before;
// the line is for whoever reads the log, where a page that went wrong leaves
// no other trace.
#pragma once

#include <string_view>

#include "frame/voqserv.h"

namespace voq {

// What VOQ_LOG asks for. Read once, at the first call that fails, so that a
// call that succeeds never looks at the environment.
enum class CallLog : unsigned char { kUnread, kOff, kStandardError };

// VOQ_LOG's value (null when not set): "stderr", in any case, logs; anything
// else leaves the log alone.
CallLog ReadCallLog(const char* value);

// The longest message text a line carries; a longer one (an argument shown
// whole, say) is cut and ends in "...".
inline constexpr size_t kLongestLoggedText = 1000;

// Whether the call through `pool` ended with a message whose return code is
// 4 or more.
bool CallFailed(const VariablePool& pool);

// Writes the line for the call of `function` through `pool` to `log` in one
// write, so that lines of processes that share an error log never mix. The
// text is the message's as the program sees it in VOQ_MTXT, its inserts
// filled; a control character in it (an argument's line end, say) is written
// as "?", so that the line stays one line.
void WriteCallLog(std::string_view function, VariablePool& pool, Output& log);

}  // namespace voq
