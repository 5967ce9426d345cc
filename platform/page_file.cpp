#include "platform/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/file_ops.h"
#include "platform/host_path.h"
#include "platform/memory.h"

namespace voq::platform {

// The first zero byte held from `from` on, or end_.
size_t PageFile::FirstNul(size_t from) const {
  const void* zero = std::memchr(data_ + from, '\0', end_ - from);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - data_) : end_;
}

bool PageFile::Open(std::string_view path, size_t fold_from) {
  Close();
  HostPath host;
  if (!MapHostPath(path, &host, fold_from)) return false;
  // Not blocking: a pipe or device that happens to carry a page's name must
  // not hold the request at open; it is refused below like a directory.
  int fd = file_ops().open(host.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  struct stat info;
  if (file_ops().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    file_ops().close(fd);
    return false;
  }
  fd_ = fd;
  at_end_ = failed_ = failure_ahead_ = false;
  start_ = end_ = nul_ = 0;
  size_hint_ = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  return true;
}

void PageFile::Close() {
  if (fd_ >= 0) file_ops().close(fd_);
  fd_ = -1;
  if (data_ != block_) Release(data_);
  data_ = block_;
  capacity_ = kBlock;
}

// A heap block for the whole file: its size as it was opened, and twice
// the room whenever it has grown since.
bool PageFile::Grow() {
  size_t wanted = capacity_ * 2;
  if (data_ == block_ && size_hint_ + 1 > wanted) wanted = size_hint_ + 1;
  auto* grown = static_cast<char*>(AllocateUnfilled(wanted));
  if (grown == nullptr) return false;
  std::memcpy(grown, data_ + start_, end_ - start_);
  end_ -= start_;
  nul_ -= start_;
  start_ = 0;
  if (data_ != block_) Release(data_);
  data_ = grown;
  capacity_ = wanted;
  return true;
}

bool PageFile::HoldWhole() {
  if (fd_ < 0) return true;
  while (!at_end_ && !failure_ahead_ && !failed_) {
    if (end_ == capacity_ && !Grow()) return false;
    long n = file_ops().read(fd_, data_ + end_, capacity_ - end_);
    if (n < 0) {
      failure_ahead_ = true;  // told when the lines reach it
      break;
    }
    if (n == 0) at_end_ = true;
    bool none_held = nul_ == end_;
    end_ += static_cast<size_t>(n);
    if (none_held) nul_ = FirstNul(end_ - static_cast<size_t>(n));
  }
  return true;
}

void PageFile::Rewind() {
  start_ = 0;
  failed_ = false;
  nul_ = FirstNul(0);
  handed_nul_ = nul_;
}

// Moves what is left to the front of the block and reads more behind it.
bool PageFile::Refill() {
  if (failure_ahead_) {
    failed_ = at_end_ = true;
    return false;
  }
  if (start_ > 0) {
    std::memmove(data_, data_ + start_, end_ - start_);
    end_ -= start_;
    nul_ -= start_;
    start_ = 0;
  }
  long n = file_ops().read(fd_, data_ + end_, capacity_ - end_);
  if (n < 0) {
    failed_ = at_end_ = true;
    return false;
  }
  if (n == 0) at_end_ = true;
  bool none_held = nul_ == end_;
  end_ += static_cast<size_t>(n);
  if (none_held) nul_ = FirstNul(end_ - static_cast<size_t>(n));
  return true;
}

// Hands out `bytes` more; a zero byte among them no longer counts, and the
// next one is looked for in what is still held.
void PageFile::Consume(size_t bytes) {
  handed_nul_ = nul_;
  start_ += bytes;
  if (nul_ < start_) nul_ = FirstNul(start_);
}

bool PageFile::ReadLine(std::string_view* line) {
  // After a failed read what the block still holds is part of a line the
  // failure cut short: no more lines come.
  if (fd_ < 0 || failed_) return false;
  for (;;) {
    const char* text = data_ + start_;
    size_t held = end_ - start_;
    // The line end of a line that fits lies within its 4096 characters and
    // an "\r\n". Files are read as text: a "\r" right before the "\n" is part
    // of the line end, any other "\r" is a character of the line.
    size_t reach = held < kLongestLine + 2 ? held : kLongestLine + 2;
    const char* lf = static_cast<const char*>(std::memchr(text, '\n', reach));
    if (lf != nullptr) {
      size_t size = static_cast<size_t>(lf - text);
      size_t content = size > 0 && text[size - 1] == '\r' ? size - 1 : size;
      // A line end right after a full piece ends that piece: it does not
      // make an empty line of its own.
      if (content <= kLongestLine) {
        *line = std::string_view(text, content);
        Consume(size + 1);
        return true;
      }
    }
    if (lf != nullptr || held >= kLongestLine + 2 || at_end_) {
      if (held == 0) return false;
      // A longer line, or the last one without a line end.
      size_t piece = held < kLongestLine ? held : kLongestLine;
      *line = std::string_view(text, piece);
      Consume(piece);
      return true;
    }
    if (!Refill()) return false;
  }
}

bool PageFile::ReadTextLine(std::string_view* line) {
  if (!ReadLine(line)) return false;
  // The first zero byte from the line's start on, as it was handed out.
  size_t at = static_cast<size_t>(line->data() - data_);
  if (handed_nul_ < at + line->size()) *line = line->substr(0, handed_nul_ - at);
  return true;
}

}  // namespace voq::platform
