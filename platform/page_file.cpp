#include "platform/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/file_ops.h"
#include "platform/host_path.h"

namespace voq::platform {

bool PageFile::Open(std::string_view path) {
  Close();
  HostPath host;
  if (!MapHostPath(path, &host)) return false;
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
  at_end_ = failed_ = false;
  start_ = end_ = 0;
  return true;
}

void PageFile::Close() {
  if (fd_ >= 0) file_ops().close(fd_);
  fd_ = -1;
}

// Moves what is left to the front of the block and reads more behind it.
bool PageFile::Refill() {
  if (start_ > 0) {
    std::memmove(block_, block_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  long n = file_ops().read(fd_, block_ + end_, kBlock - end_);
  if (n < 0) {
    failed_ = at_end_ = true;
    return false;
  }
  if (n == 0) at_end_ = true;
  end_ += static_cast<size_t>(n);
  return true;
}

bool PageFile::ReadLine(std::string_view* line) {
  // After a failed read what the block still holds is part of a line the
  // failure cut short: no more lines come.
  if (fd_ < 0 || failed_) return false;
  for (;;) {
    const char* text = block_ + start_;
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
        start_ += size + 1;
        return true;
      }
    }
    if (lf != nullptr || held >= kLongestLine + 2 || at_end_) {
      if (held == 0) return false;
      // A longer line, or the last one without a line end.
      size_t piece = held < kLongestLine ? held : kLongestLine;
      *line = std::string_view(text, piece);
      start_ += piece;
      return true;
    }
    if (!Refill()) return false;
  }
}

}  // namespace voq::platform
