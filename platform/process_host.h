// The process side of the host: environment, standard output, standard input.
#pragma once

#include "platform/process.h"

namespace voq::platform {

class ProcessEnvironment final : public Environment {
 public:
  const char* Get(const char* name) override;
  bool Put(const char* name, const char* value) override;
};

// Standard output through the C library's stream, which the interpreter's own
// output shares, so lines leave in call order. Writes are gathered in a block
// of our own and handed to the stream in large pieces; Drain() hands over what
// is held without flushing, and every call of the package ends with it.
class StdOutput final : public Output {
 public:
  void Write(std::string_view text) override;
  void WriteLine(std::string_view text) override;
  void Flush() override;
  void Drain();
};

class StdInput final : public Input {
 public:
  size_t ReadLine(char* buffer, size_t max) override;
};

}  // namespace voq::platform
