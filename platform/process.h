// The process as the logic sees it: its environment and standard streams.
// The host implements them (process_host.h); the tests have fakes.
#pragma once

#include <cstddef>
#include <string_view>

namespace voq::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value, or null when it is not set.
  virtual const char* Get(const char* name) = 0;
  // Puts NAME=value into the process environment, which keeps its own copy.
  virtual bool Put(const char* name, const char* value) = 0;
};

// Standard output. Writes may be held back until Flush().
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view text) = 0;
  virtual void Flush() = 0;
  // The text followed by a line feed.
  virtual void WriteLine(std::string_view text) {
    Write(text);
    Write("\n");
  }
  // Extension: a point in what has been written, and the taking back of all
  // written after it, which succeeds only while none of it has left the
  // process (a page found to hold blocks after its first lines went out).
  virtual size_t Mark() { return 0; }
  virtual bool TakeBack(size_t /*mark*/) { return false; }
};

// Standard input.
class Input {
 public:
  virtual ~Input() = default;
  // Reads at most `max` characters into `buffer`, stopping after a line feed
  // (which is kept) or at the end of input; returns the count read.
  virtual size_t ReadLine(char* buffer, size_t max) = 0;
  // Reads at most `max` characters, line feeds and all; fewer only at the
  // end of input. Returns the count read.
  virtual size_t Read(char* buffer, size_t max) {
    size_t n = 0;
    while (n < max) {
      size_t got = ReadLine(buffer + n, max - n);
      if (got == 0) break;
      n += got;
    }
    return n;
  }
};

}  // namespace voq::platform
