#include "platform/process_host.h"

#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace voq::platform {

const char* ProcessEnvironment::Get(const char* name) { return std::getenv(name); }

bool ProcessEnvironment::Put(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

void StdOutput::Write(std::string_view text) {
  constexpr size_t kHeld = OutputBlock::kSize;
  if (text.size() > kHeld - block_.size) {
    Drain();
    if (text.size() >= kHeld) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      block_.handed += text.size();
      return;
    }
  }
  std::memcpy(block_.held + block_.size, text.data(), text.size());
  block_.size += text.size();
}

// A page's lines arrive one by one: each is gathered with its line feed in
// one step.
void StdOutput::WriteLine(std::string_view text) {
  if (text.size() >= OutputBlock::kSize - block_.size) {
    Write(text);
    Write("\n");
    return;
  }
  if (!text.empty()) std::memcpy(block_.held + block_.size, text.data(), text.size());
  block_.size += text.size();
  block_.held[block_.size++] = '\n';
}

void StdOutput::Drain() {
  if (block_.size != 0) std::fwrite(block_.held, 1, block_.size, stdout);
  block_.handed += block_.size;
  block_.size = 0;
}

bool StdOutput::TakeBack(size_t mark) {
  if (mark < block_.handed || mark > block_.handed + block_.size) return false;
  block_.size = mark - block_.handed;
  return true;
}

void StdError::Write(std::string_view text) { WriteAll(STDERR_FILENO, text.data(), text.size()); }

void StdOutput::Flush() {
  Drain();
  std::fflush(stdout);
}

namespace {

// A stream left unbuffered, with nothing read into it and not given back:
// reading it by the character costs a system call for each one.
bool Unbuffered(FILE* stream) {
  return __fbufsize(stream) == 1 && stream->_IO_read_ptr == stream->_IO_read_end;
}

// The length of text up to and with its first line feed.
size_t UpToLineFeed(const char* text, size_t size) {
  const void* lf = std::memchr(text, '\n', size);
  return lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - text) + 1 : size;
}

// Reads exactly `size` bytes, as far as the input has them.
size_t ReadFully(int fd, char* buffer, size_t size) {
  size_t n = 0;
  while (n < size) {
    ssize_t got = read(fd, buffer + n, size - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  return n;
}

// Reads one line from the descriptor in blocks, taking nothing past its line
// feed, so that what follows it is still there for whoever reads next: a
// file is read ahead and its position set back, a socket is peeked at, and
// what a pipe holds is copied aside (tee) and looked at there. Returns false,
// having read nothing, for any other kind of input.
bool ReadLineInBlocks(int fd, char* buffer, size_t max, size_t* read_size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode))) return false;
  int aside[2] = {-1, -1};
  if (S_ISFIFO(st.st_mode) && pipe2(aside, O_CLOEXEC) != 0) return false;
  constexpr size_t kBlock = 65536;  // what a pipe holds by default
  size_t n = 0;
  bool line_ended = false;
  while (n < max && !line_ended) {
    size_t want = max - n < kBlock ? max - n : kBlock;
    char* at = buffer + n;
    ssize_t seen;
    if (S_ISREG(st.st_mode)) {
      seen = read(fd, at, want);
    } else if (S_ISSOCK(st.st_mode)) {
      seen = recv(fd, at, want, MSG_PEEK);
    } else {
      seen = tee(fd, aside[1], want, 0);
      if (seen > 0) seen = static_cast<ssize_t>(ReadFully(aside[0], at, static_cast<size_t>(seen)));
    }
    if (seen < 0 && errno == EINTR) continue;
    if (seen <= 0) break;
    size_t keep = UpToLineFeed(at, static_cast<size_t>(seen));
    line_ended = at[keep - 1] == '\n';
    if (S_ISREG(st.st_mode)) {
      if (keep < static_cast<size_t>(seen)) lseek(fd, static_cast<off_t>(keep) - seen, SEEK_CUR);
      n += keep;
    } else {
      size_t taken = ReadFully(fd, at, keep);  // the same bytes again, now taken
      n += taken;
      if (taken < keep) break;
    }
  }
  if (aside[0] >= 0) {
    close(aside[0]);
    close(aside[1]);
  }
  *read_size = n;
  return true;
}

}  // namespace

size_t StdInput::ReadLine(char* buffer, size_t max) {
  if (max == 0) return 0;
  // ooRexx reads its standard input below the C stream and leaves the stream
  // unbuffered, so that both see the same input.
  size_t in_blocks = 0;
  if (Unbuffered(stdin) && ReadLineInBlocks(fileno(stdin), buffer, max, &in_blocks)) return in_blocks;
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
