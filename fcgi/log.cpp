#include "fcgi/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace voq::fcgi {

namespace {

int log_fd = 2;

const char* LevelName(Level level) {
  switch (level) {
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kNotice: return "notice";
  }
  return "error";
}

// Appends what fits; a line cut short still ends with its line feed.
void Append(char* line, std::size_t size, std::size_t& used, const char* text) {
  for (; *text && used + 1 < size; ++text) line[used++] = *text;
}

}  // namespace

void SetLogDescriptor(int fd) { log_fd = fd; }
int LogDescriptor() { return log_fd; }

void Log(Level level, const char* program, int error, const char* format, ...) {
  char line[2048];
  int head = std::snprintf(line, sizeof line, "voqserv-fcgi[%d]: %s: ", static_cast<int>(getpid()),
                           LevelName(level));
  std::size_t used = head > 0 ? static_cast<std::size_t>(head) : 0;
  if (program) {
    Append(line, sizeof line, used, program);
    Append(line, sizeof line, used, ": ");
  }
  va_list arguments;
  va_start(arguments, format);
  int wrote = std::vsnprintf(line + used, sizeof line - used, format, arguments);
  va_end(arguments);
  if (wrote > 0) used += static_cast<std::size_t>(wrote);
  if (used > sizeof line - 2) used = sizeof line - 2;
  if (error != 0) {
    Append(line, sizeof line - 1, used, ": ");
    Append(line, sizeof line - 1, used, std::strerror(error));
  }
  // A program's path or a peer's text may hold a line end or another
  // control character: each line written is one line, whatever it names.
  for (std::size_t i = 0; i < used; ++i)
    if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7f) line[i] = '?';
  line[used++] = '\n';
  ssize_t ignored = write(log_fd, line, used);
  (void)ignored;
}

}  // namespace voq::fcgi
