// Page files read line by line: a block at a time from the host file, handed
// out as lines of at most 4096 characters with their line end removed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "platform/host_path.h"

namespace voq::platform {

// What tells one state of a file from another where no one can fake it: a
// rewrite may keep the size and put the modification time back, but it
// moves the change time, which only the kernel sets.
struct PageIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified = {};
  timespec changed = {};
};
bool SameState(const PageIdentity& a, const PageIdentity& b);

// Where one text line lies in a page's bytes, as ReadTextLine() cut it.
struct LineSpan {
  uint32_t at;
  uint32_t size;
};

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
  // Hands out the lines of `text` as if a file held them, line for line as
  // ReadLine() would read them from that file. The caller keeps the text
  // until Close().
  void OpenText(std::string_view text);
  // The same with its text lines already cut: ReadTextLine() hands out the
  // `count` spans of `lines` in turn, without looking at the text again.
  // The caller keeps both until Close().
  void OpenText(std::string_view text, const LineSpan* lines, size_t count);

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
  // failed() true. False only when memory for the page runs out. A page
  // opened from text is held whole already.
  bool HoldWhole();
  // After HoldWhole(), or for a page opened from text: hands the lines out
  // again from the first (OpenText()'s spans too).
  void Rewind();

  bool failed() const { return failed_; }
  bool is_open() const { return fd_ >= 0 || in_memory_; }

  // Closes the file; a closed file is left as it is.
  void Close();

 private:
  // Room for a whole line with its "\r\n", and more, so that most lines are
  // handed out without moving a byte.
  static constexpr size_t kBlock = 4 * kLongestLine;

  // Where a file's reads go: the block, or the heap block it grew into.
  char* Room() { return heap_ != nullptr ? heap_ : block_; }
  bool Grow();
  bool Refill();
  void Consume(size_t bytes);
  size_t FirstNul(size_t from) const;

  int fd_ = -1;
  bool in_memory_ = false;  // the lines come from OpenText()'s text
  bool at_end_ = false;
  bool failed_ = false;
  bool failure_ahead_ = false;  // HoldWhole() met a failing read after what it holds
  size_t size_hint_ = 0;        // the file's size when it was opened
  size_t start_ = 0;  // the first byte not yet handed out
  size_t end_ = 0;    // one past the last byte read
  size_t nul_ = 0;    // the first zero byte from start_ on, or end_ when none is held
  size_t handed_nul_ = 0;  // nul_ as it was when the last line was handed out
  // The bytes lines are cut from: the block, the heap block HoldWhole() grew
  // (heap_, of capacity_ bytes), or OpenText()'s text, which is never written.
  const char* data_ = block_;
  char* heap_ = nullptr;
  size_t capacity_ = kBlock;
  const LineSpan* lines_ = nullptr;  // the text lines of OpenText()'s text, when it gave them
  size_t line_count_ = 0;
  size_t next_line_ = 0;
  char block_[kBlock];
};

// The page at `path` as Open() finds it (the same mapping onto the host, in
// `host`), looked at without being opened; false when nothing is there or
// it is no regular file.
bool LookAtPage(std::string_view path, size_t fold_from, HostPath* host, PageIdentity* id);

// Reads the regular file at `host` whole into `buffer` of `capacity` bytes:
// false when it cannot be opened or read, is no regular file, or holds more
// than `capacity` bytes once opened. `*id` is the file as it was read and
// `*size` its bytes.
bool ReadWholePage(const HostPath& host, char* buffer, size_t capacity, size_t* size, PageIdentity* id);

}  // namespace voq::platform
