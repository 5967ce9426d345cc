// The process side of the host: environment, standard output, standard input.
#pragma once

#include <cstddef>

#include "platform/process.h"

namespace voq::platform {

class ProcessEnvironment final : public Environment {
 public:
  const char* Get(const char* name) override;
  bool Put(const char* name, const char* value) override;
};

// Where StdOutput gathers what it writes. One process writes one response: a
// block of static storage, owned by the process state, costs nothing at load
// time and spares the stream a write() per small piece. Zero-filled, so that
// a process state holding one stays constant-initialised.
struct OutputBlock {
  static constexpr size_t kSize = 32768;
  char held[kSize] = {};
  size_t size = 0;
  size_t handed = 0;  // bytes handed to the stream before `held`, for Mark()
};

// Standard output through the C library's stream, which the interpreter's own
// output shares, so lines leave in call order. Writes are gathered in the
// block it is given and handed to the stream in large pieces; Drain() hands
// over what is held without flushing, and every call of the package ends
// with it, so that the block is empty between calls.
class StdOutput final : public Output {
 public:
  explicit StdOutput(OutputBlock& block) : block_(block) {}
  void Write(std::string_view text) override;
  void WriteLine(std::string_view text) override;
  void Flush() override;
  size_t Mark() override { return block_.handed + block_.size; }
  bool TakeBack(size_t mark) override;
  void Drain();

 private:
  OutputBlock& block_;
};

// Standard error, written through at once: what the package says outside a
// function's result (at the end of a request, say) goes to the server's
// error log, never into a page.
class StdError final : public Output {
 public:
  void Write(std::string_view text) override;
  void Flush() override {}
};

class StdInput final : public Input {
 public:
  size_t ReadLine(char* buffer, size_t max) override;
  size_t Read(char* buffer, size_t max) override;
};

}  // namespace voq::platform
