// The pool's one log writer: every line of the master's and the workers'
// own goes through it, so that each carries the same fields in the same
// order and a line is written in one call (lines of several processes on
// one descriptor never interleave).
//
//   voqserv-fcgi[PID]: LEVEL: [PROGRAM: ]TEXT[: ERRNO AS TEXT]
#pragma once

namespace voq::fcgi {

enum class Level { kError, kWarning, kNotice };

// Where the lines go: standard error as the pool found it, kept apart from
// the descriptor 2 that a request's program writes to.
void SetLogDescriptor(int fd);
int LogDescriptor();

// program may be null; error is an errno value, or 0 for none.
[[gnu::format(printf, 4, 5)]] void Log(Level level, const char* program, int error,
                                       const char* format, ...);

}  // namespace voq::fcgi
