// Page files read line by line: a block at a time from the host file, handed
// out as lines of at most 4096 characters with their line end removed.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/host_path.h"

namespace voq::platform {

class PageFile {
 public:
  static constexpr size_t kLongestLine = 4096;

  PageFile() = default;
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  ~PageFile() { Close(); }

  // Opens the regular file at `path`, a path in the package's own form,
  // mapped onto the host (platform/host_path.h), where the part from
  // `fold_from` on is also tried upper-cased. False when it cannot be opened
  // or is not a regular file.
  bool Open(std::string_view path, size_t fold_from = kNoFold);

  // The next line in `line`, valid until the next call: at most kLongestLine
  // characters, without its line end ("\n" or "\r\n"). A longer line comes
  // in pieces of kLongestLine characters, each a line of its own. False at
  // the end of the file, and when reading fails (then failed() is true).
  bool ReadLine(std::string_view* line);
  // The same line read as zero-terminated text: it ends at its first zero
  // byte, if it has one. The file's bytes are searched for zero bytes once,
  // as they are read, not line by line.
  bool ReadTextLine(std::string_view* line);

  // Extension: reads the rest of the file ahead, so that the whole page is
  // held before its first line is handed out (a page with blocks is refused
  // whole or written whole): in the block while it fits, as most pages do,
  // else in a block of the package heap. Lines are handed out from it as
  // before, and a read that fails part way still fails where it would have:
  // the lines before it are handed out, then ReadLine() is false and
  // failed() true. False only when memory for the page runs out.
  bool HoldWhole();
  // After HoldWhole(): hands the lines out again from the first.
  void Rewind();

  bool failed() const { return failed_; }
  bool is_open() const { return fd_ >= 0; }

  // Closes the file; a closed file is left as it is.
  void Close();

 private:
  bool Grow();
  // Room for a whole line with its "\r\n", and more, so that most lines are
  // handed out without moving a byte.
  static constexpr size_t kBlock = 4 * kLongestLine;

  bool Refill();
  void Consume(size_t bytes);
  size_t FirstNul(size_t from) const;

  int fd_ = -1;
  bool at_end_ = false;
  bool failed_ = false;
  bool failure_ahead_ = false;  // HoldWhole() met a failing read after what it holds
  size_t size_hint_ = 0;        // the file's size when it was opened
  size_t start_ = 0;  // the first byte not yet handed out
  size_t end_ = 0;    // one past the last byte read
  size_t nul_ = 0;    // the first zero byte from start_ on, or end_ when none is held
  size_t handed_nul_ = 0;  // nul_ as it was when the last line was handed out
  char* data_ = block_;  // block_, or a heap block of capacity_ bytes
  size_t capacity_ = kBlock;
  char block_[kBlock];
};

}  // namespace voq::platform
