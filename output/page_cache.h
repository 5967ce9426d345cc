// Page files kept in memory across the requests of a long-lived process, so
// that VOQOut reads a page from its file only when the file has changed.
#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>

#include "platform/page_file.h"

namespace voq::output {

// What is kept of a page is its file's bytes, exactly as read, and where
// each of its text lines lies in them (cut once, by the page reader's own
// rules), under the host path it was found at and the file's state then
// (device, inode, size, modification and change times). Nothing of the
// markers is kept: what a page's lines become is decided at each request. A page is served from memory only while a
// look at its path finds the same state: a file edited, replaced, renamed
// over or rewritten in place with its size and modification time put back
// is read again at once. A file changed within a second of its read cannot
// be told from its times alone, and is read again until it has settled.
//
// The memory is bounded: at most kEntries pages and `bytes_bound` bytes of
// them together (their bytes, line spans and paths), the least recently used
// let go first to make room; a page larger than the whole bound is read from
// its file each time, as without the cache. Between calls what is kept is
// within the bound; while a page is read, that page may be held beside it.
//
// Constant-initialised and trivially destructible, like the process state
// that holds it; its blocks are let go by Release().
class PageCache {
 public:
  static constexpr size_t kEntries = 64;
  static constexpr size_t kDefaultBytes = size_t{8} << 20;

  // Opens the page at `path` (as PageFile::Open() takes it) in `page`: from
  // memory when it is kept and unchanged, else read whole and kept, else
  // (too large, out of memory, changed while read) from its file. `now` is
  // the clock's time, for telling a settled file. False when it cannot be
  // opened at all.
  bool Open(std::string_view path, size_t fold_from, time_t now, platform::PageFile& page);

  // Lets go of every page kept.
  void Release();

  // The bound, for a test; pages kept beyond a smaller one are let go.
  void SetBound(size_t entries, size_t bytes);

  size_t pages() const { return count_; }
  size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    char* block = nullptr;  // the host path, a zero byte, then the file's bytes
    size_t block_size = 0;
    size_t path_size = 0;
    size_t text_size = 0;
    platform::LineSpan* lines = nullptr;  // its text lines, in a block of their own
    size_t line_count = 0;
    platform::PageIdentity id = {};
    bool settled = false;  // the file's times tell any later change
    unsigned long long used = 0;

    std::string_view path() const { return std::string_view(block, path_size); }
    std::string_view text() const { return std::string_view(block + path_size + 1, text_size); }
  };

  Entry* Find(std::string_view host_path);
  Entry* Keep(const platform::HostPath& host, const platform::PageIdentity& seen, time_t now);
  bool CutLines(Entry& entry);
  void Forget(Entry& entry);
  bool MakeRoom(size_t bytes);

  Entry entries_[kEntries] = {};
  size_t count_ = 0;
  size_t bytes_ = 0;
  unsigned long long clock_ = 0;  // counts uses, for the least recently used
  size_t entries_bound_ = kEntries;
  size_t bytes_bound_ = kDefaultBytes;
};

}  // namespace voq::output
