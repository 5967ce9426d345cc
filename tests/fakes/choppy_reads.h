// Reads of the file under test as a disk or a pipe may give them: in pieces
// of at most `read_piece` bytes (0: as much as asked), with read number
// `failing_read` (counted from 1 in `reads_made`; 0: none) failing with EIO.
// A test or fuzz target sets file_ops().read to ChoppyRead for the calls it
// examines, and puts the real read back after them.
#pragma once

#include <cerrno>
#include <cstddef>

#include "platform/file_ops.h"

namespace voq::testing {

inline size_t read_piece = 0;
inline int failing_read = 0;
inline int reads_made = 0;

inline long ChoppyRead(int fd, void* buffer, size_t size) {
  if (++reads_made == failing_read) {
    errno = EIO;
    return -1;
  }
  return platform::real_file_ops().read(fd, buffer, read_piece != 0 && read_piece < size ? read_piece : size);
}

}  // namespace voq::testing
