#include "output/page_cache.h"

#include <cstdint>
#include <cstring>

#include "platform/memory.h"

namespace voq::output {

bool PageCache::Open(std::string_view path, size_t fold_from, time_t now, platform::PageFile& page) {
  platform::HostPath host;
  platform::PageIdentity seen;
  // Nothing there, or no regular file: the file's own open gives the answer.
  if (!platform::LookAtPage(path, fold_from, &host, &seen)) return page.Open(path, fold_from);
  Entry* kept = Find(host.view());
  if (kept != nullptr && !(kept->settled && platform::SameState(kept->id, seen))) {
    Forget(*kept);
    kept = nullptr;
  }
  if (kept == nullptr) kept = Keep(host, seen, now);
  if (kept == nullptr) return page.Open(path, fold_from);
  kept->used = ++clock_;
  page.OpenText(kept->text(), kept->lines, kept->line_count);
  return true;
}

void PageCache::Release() {
  for (Entry& entry : entries_)
    if (entry.block != nullptr) Forget(entry);
}

void PageCache::SetBound(size_t entries, size_t bytes) {
  entries_bound_ = entries < kEntries ? entries : kEntries;
  bytes_bound_ = bytes;
  MakeRoom(0);
}

PageCache::Entry* PageCache::Find(std::string_view host_path) {
  for (Entry& entry : entries_)
    if (entry.block != nullptr && entry.path() == host_path) return &entry;
  return nullptr;
}

// Reads the file at `host`, which a look found in the state `seen`, into a
// new entry, its lines cut: null when it does not fit the bound, memory runs
// out, or the file is no longer what the look found room for.
PageCache::Entry* PageCache::Keep(const platform::HostPath& host, const platform::PageIdentity& seen, time_t now) {
  if (seen.size < 0 || static_cast<unsigned long long>(seen.size) > bytes_bound_ ||
      static_cast<unsigned long long>(seen.size) > UINT32_MAX)
    return nullptr;
  size_t capacity = static_cast<size_t>(seen.size);
  size_t block_size = host.view().size() + 1 + capacity;
  if (block_size > bytes_bound_ || entries_bound_ == 0) return nullptr;
  char* block = static_cast<char*>(AllocateUnfilled(block_size));
  if (block == nullptr) return nullptr;
  std::memcpy(block, host.c_str(), host.view().size() + 1);
  Entry fresh;
  fresh.block = block;
  fresh.path_size = host.view().size();
  bool kept = platform::ReadWholePage(host, block + fresh.path_size + 1, capacity, &fresh.text_size, &fresh.id) &&
              CutLines(fresh);
  fresh.block_size = block_size + fresh.line_count * sizeof(platform::LineSpan);
  if (!kept || !MakeRoom(fresh.block_size)) {
    voq::Release(fresh.lines);
    voq::Release(block);
    return nullptr;
  }
  // The file system's clock moves in ticks: a rewrite within the tick of
  // the change before it may leave every time as it was, so a file changed
  // this last second is read again at its next use, until it has settled.
  fresh.settled = now - fresh.id.changed.tv_sec > 1;
  for (Entry& entry : entries_) {
    if (entry.block != nullptr) continue;
    entry = fresh;
    ++count_;
    bytes_ += fresh.block_size;
    return &entry;
  }
  voq::Release(fresh.lines);  // MakeRoom left a free entry: not reached
  voq::Release(block);
  return nullptr;
}

// Cuts the entry's text into its text lines, as the page reader cuts a file
// of those bytes: counted first, then their spans kept.
bool PageCache::CutLines(Entry& entry) {
  platform::PageFile page;
  std::string_view line;
  size_t count = 0;
  page.OpenText(entry.text());
  while (page.ReadTextLine(&line)) ++count;
  auto* lines = static_cast<platform::LineSpan*>(AllocateUnfilled(count * sizeof(platform::LineSpan)));
  if (lines == nullptr) return false;
  const char* text = entry.text().data();
  page.OpenText(entry.text());
  for (size_t i = 0; i < count && page.ReadTextLine(&line); ++i)
    lines[i] = {static_cast<uint32_t>(line.data() - text), static_cast<uint32_t>(line.size())};
  entry.lines = lines;
  entry.line_count = count;
  return true;
}

void PageCache::Forget(Entry& entry) {
  bytes_ -= entry.block_size;
  --count_;
  voq::Release(entry.lines);
  voq::Release(entry.block);
  entry = Entry();
}

// Lets go of the least recently used pages until one more of `bytes` fits
// both bounds; false when it could never fit.
bool PageCache::MakeRoom(size_t bytes) {
  if (bytes > bytes_bound_) return false;
  while (count_ > 0 && (count_ + (bytes > 0 ? 1 : 0) > entries_bound_ || bytes_ + bytes > bytes_bound_)) {
    Entry* oldest = nullptr;
    for (Entry& entry : entries_)
      if (entry.block != nullptr && (oldest == nullptr || entry.used < oldest->used)) oldest = &entry;
    Forget(*oldest);
  }
  return count_ < entries_bound_ || bytes == 0;
}

}  // namespace voq::output
