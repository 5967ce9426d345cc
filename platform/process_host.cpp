#include "platform/process_host.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace voq::platform {

const char* ProcessEnvironment::Get(const char* name) { return std::getenv(name); }

bool ProcessEnvironment::Put(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

namespace {
// One process writes one response: a block of static storage costs nothing at
// load time and spares the stream a write() per small piece.
constexpr size_t kHeld = 32768;
char held[kHeld];
size_t held_size = 0;
}  // namespace

void StdOutput::Write(std::string_view text) {
  if (text.size() > kHeld - held_size) {
    Drain();
    if (text.size() >= kHeld) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      return;
    }
  }
  std::memcpy(held + held_size, text.data(), text.size());
  held_size += text.size();
}

// A page's lines arrive one by one: each is gathered with its line feed in
// one step.
void StdOutput::WriteLine(std::string_view text) {
  if (text.size() >= kHeld - held_size) {
    Write(text);
    Write("\n");
    return;
  }
  if (!text.empty()) std::memcpy(held + held_size, text.data(), text.size());
  held_size += text.size();
  held[held_size++] = '\n';
}

void StdOutput::Drain() {
  if (held_size != 0) std::fwrite(held, 1, held_size, stdout);
  held_size = 0;
}

void StdOutput::Flush() {
  Drain();
  std::fflush(stdout);
}

size_t StdInput::ReadLine(char* buffer, size_t max) {
  if (max == 0) return 0;
  size_t n = 0;
  // fgets stops after a line feed, as this read must, and copies from the
  // stream's buffer in blocks rather than a character at a time. It keeps
  // the last byte for its terminator, so it reads at most max - 1 characters
  // here; the text may hold zero bytes of its own, so the count comes from
  // the terminator, the last zero byte before what fgets left untouched.
  if (max > 1 && max <= INT_MAX) {
    std::memset(buffer, 1, max);
    if (fgets_unlocked(buffer, static_cast<int>(max), stdin) != nullptr) {
      n = max - 1;
      while (buffer[n] != '\0') --n;
    }
    if (n != max - 1 || buffer[n - 1] == '\n') return n;
  }
  while (n < max) {
    int c = getc_unlocked(stdin);
    if (c == EOF) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return n;
}

size_t StdInput::Read(char* buffer, size_t max) {
  // The same stream as ReadLine's, so that a read of either kind goes on
  // where the other stopped.
  return fread_unlocked(buffer, 1, max, stdin);
}

}  // namespace voq::platform
