#include "state/counters.h"

#include <cstring>

#include "platform/locked_file.h"

namespace voq::state {

namespace {

using platform::LockedFile;

constexpr std::string_view kCountersFile = "\\VOQ\\COUNTERS";

// A pending sum beyond 2^32 takes any total that the file can hold to the
// ceiling, so holding it there loses nothing.
constexpr int64_t kPendingCeiling = int64_t{1} << 32;

// A save restarts only when another process created the missing file in the
// moment between this one's look and its own creation.
constexpr int kSaveAttempts = 8;

// Reads what the file holds into `out`; false on a read error. A byte past
// the table is read as well, so that *size tells a file of exactly one
// table from a longer one.
bool ReadTable(LockedFile& file, CounterTable* out, long* size) {
  struct {
    CounterTable table;
    char beyond;
  } bytes;
  *size = file.ReadAll(&bytes, sizeof bytes.table + 1);
  if (*size < 0) return false;
  TableFromBytes(&bytes, static_cast<size_t>(*size), out);
  return true;
}

void ForgetPending(CounterState& state) { state.pending = PendingChanges(); }

// The table of a file that could not be read, or holds no whole record.
void EmptyTables(CounterState& state) {
  std::memset(&state.table, 0, sizeof state.table);
  std::memset(&state.synced, 0, sizeof state.synced);
}

// The file's table, read into the state's (and as last synced): false when
// the read fails or finds less than one whole record.
bool LoadTable(CounterState& state, LockedFile& file, long* size) {
  if (!ReadTable(file, &state.table, size) || static_cast<size_t>(*size) < sizeof(CounterRecord)) return false;
  state.synced = state.table;
  return true;
}

}  // namespace

bool HasPendingChanges(const CounterState& state) {
  const PendingChanges& p = state.pending;
  for (size_t i = 0; i < kCounterSlots; ++i)
    if (p.added[i] != 0 || p.created[i] != 0 || p.deleted[i]) return true;
  return false;
}

namespace {

// Writes `image` over the file that holds `old` (read under the lock, its
// size `old_size`): in place when the file is exactly one table and every
// byte that differs lies in one disk sector, which is what a hit on a
// counter changes; by replacing the file otherwise. The rename of a
// replacement is what a save costs most, and under the lock it holds up
// every other process that saves.
LockedFile::Outcome WriteTable(LockedFile& file, const CounterTable& old, long old_size, const CounterTable& image) {
  const auto* was = reinterpret_cast<const unsigned char*>(&old);
  const auto* now = reinterpret_cast<const unsigned char*>(&image);
  // The file as read, for a rewrite in place that fails part way to put back.
  size_t held = static_cast<size_t>(old_size) < sizeof old ? static_cast<size_t>(old_size) : sizeof old;
  if (static_cast<size_t>(old_size) != sizeof image) return file.Replace(&image, sizeof image, &old, held);
  // The first and last records that differ, then the bytes within them.
  size_t a = 0;
  while (a < kCounterSlots && std::memcmp(&old.slots[a], &image.slots[a], sizeof(CounterRecord)) == 0) ++a;
  if (a == kCounterSlots) return LockedFile::kDone;  // the file holds the table already
  size_t b = kCounterSlots - 1;
  while (std::memcmp(&old.slots[b], &image.slots[b], sizeof(CounterRecord)) == 0) --b;
  size_t first = a * sizeof(CounterRecord);
  while (was[first] == now[first]) ++first;
  size_t last = (b + 1) * sizeof(CounterRecord) - 1;
  while (was[last] == now[last]) --last;
  if (first / LockedFile::kSector != last / LockedFile::kSector) return file.Replace(&image, sizeof image, &old, held);
  size_t size = last - first + 1;
  if (file.Overwrite(first, now + first, size) == LockedFile::kDone) return LockedFile::kDone;
  // A write that failed may have changed part of the sector all the same: a
  // replacement makes the file whole again, and failing that the old bytes
  // go back.
  LockedFile::Outcome replaced = file.Replace(&image, sizeof image, &old, held);
  if (replaced != LockedFile::kDone) file.Overwrite(first, was + first, size);
  return replaced;
}

}  // namespace

void SetCountersPath(CounterState& state, std::string_view data_drive) {
  size_t size = data_drive.size() + kCountersFile.size();
  if (size >= CounterState::kPathCapacity) {
    state.path_size = 0;
    return;
  }
  std::memcpy(state.path, data_drive.data(), data_drive.size());
  std::memcpy(state.path + data_drive.size(), kCountersFile.data(), kCountersFile.size());
  state.path[size] = '\0';
  state.path_size = size;
}

void ForgetCounters(CounterState& state) {
  state.loaded = false;
  state.path[0] = '\0';
  state.path_size = 0;
  state.lock_timeout_ms = SiteConfig::kDefaultLockTimeoutMs;
  ForgetPending(state);
  state.last_save = 0;
}

LoadOutcome LoadCounters(CounterState& state) {
  LockedFile file;
  LockedFile::Outcome opened = file.OpenShared(state.Path(), state.lock_timeout_ms);
  long size = 0;
  if (opened == LockedFile::kDone && LoadTable(state, file, &size)) return LoadOutcome::kLoaded;
  EmptyTables(state);
  return opened == LockedFile::kMissing || opened == LockedFile::kUnavailable ? LoadOutcome::kNoFile
                                                                               : LoadOutcome::kUnreadable;
}

namespace {

// The exclusive lock was not had within the wait: another process holds the
// file. A reader lets this one read it at once, and then the save would have
// to wait as long again, so the addition is kept for a later save instead
// (message 38, as a save that timed out gives). A writer holds it against
// readers too: message 31, as a read that timed out gives.
HitOutcome AddBehindOtherLock(CounterState& state, std::string_view name, int64_t increment) {
  long wait_ms = state.lock_timeout_ms;
  state.lock_timeout_ms = 0;
  LoadOutcome loaded = LoadCounters(state);
  state.lock_timeout_ms = wait_ms;
  if (loaded != LoadOutcome::kLoaded) return HitOutcome::kUnreadable;
  int slot = FindCounter(state.table, name);
  if (slot < 0) return HitOutcome::kNoCounter;
  AddToCounter(state, slot, increment);
  return HitOutcome::kSaveFailed;
}

}  // namespace

HitOutcome LoadAndAdd(CounterState& state, std::string_view name, int64_t increment) {
  LockedFile file;
  LockedFile::Outcome opened = file.OpenExclusive(state.Path(), state.lock_timeout_ms);
  if (opened == LockedFile::kUnavailable) return HitOutcome::kNotOpened;
  if (opened == LockedFile::kFailed) return AddBehindOtherLock(state, name, increment);
  long size = 0;
  bool loaded = opened == LockedFile::kDone && LoadTable(state, file, &size);
  if (!loaded) {
    EmptyTables(state);
    return opened == LockedFile::kMissing ? HitOutcome::kNoCounter : HitOutcome::kUnreadable;
  }
  int slot = FindCounter(state.table, name);
  if (slot < 0) return HitOutcome::kNoCounter;
  AddToCounter(state, slot, increment);
  // The file holds what was just read (`synced`), so the table is written
  // as it stands; only a replacement that raced, which the held file cannot
  // meet, would need the save's own loop.
  LockedFile::Outcome written = WriteTable(file, state.synced, size, state.table);
  if (written == LockedFile::kRaced) {
    file.Close();
    return SaveCounters(state) ? HitOutcome::kSaved : HitOutcome::kSaveFailed;
  }
  if (written != LockedFile::kDone) return HitOutcome::kSaveFailed;
  state.synced = state.table;
  ForgetPending(state);
  return HitOutcome::kSaved;
}

int CreateCounter(CounterState& state, std::string_view name) {
  int slot = FirstFreeSlot(state.table);
  if (slot < 0) return -1;
  Occupy(state.table.slots[slot], name);
  state.pending.added[slot] = 0;
  state.pending.created[slot] = ++state.pending.creations;
  return slot;
}

void DeleteCounter(CounterState& state, int slot) {
  // Only a counter read from the file has anything there to delete; one
  // created since then simply never reaches the file.
  if (state.pending.created[slot] == 0) state.pending.deleted[slot] = true;
  Vacate(state.table.slots[slot]);
  state.pending.added[slot] = 0;
  state.pending.created[slot] = 0;
}

void AddToCounter(CounterState& state, int slot, int64_t increment) {
  CounterRecord& record = state.table.slots[slot];
  SetTotal(record, AddClamped(TotalOf(record), increment));
  int64_t& pending = state.pending.added[slot];
  pending = pending + increment > kPendingCeiling ? kPendingCeiling : pending + increment;
}

void MergeChanges(CounterTable& file, const CounterTable& synced, const CounterTable& local,
                  const PendingChanges& pending) {
  for (size_t i = 0; i < kCounterSlots; ++i) {
    if (!pending.deleted[i]) continue;
    int slot = FindCounter(file, NameOf(synced.slots[i]));
    if (slot >= 0) Vacate(file.slots[slot]);
  }

  // Creations in the order they were made, which decides who gets the lowest
  // free slots when the file has filled up meanwhile.
  uint32_t done = 0;
  for (;;) {
    int next = -1;
    for (size_t i = 0; i < kCounterSlots; ++i) {
      uint32_t order = pending.created[i];
      if (order > done && (next < 0 || order < pending.created[next])) next = static_cast<int>(i);
    }
    if (next < 0) break;
    done = pending.created[next];
    std::string_view name = NameOf(local.slots[next]);
    if (FindCounter(file, name) >= 0) continue;  // created by another process too: one counter
    int slot = FirstFreeSlot(file);
    if (slot >= 0) Occupy(file.slots[slot], name);
  }

  // An addition to a counter that another process deleted has nothing left
  // to count on, and is dropped.
  for (size_t i = 0; i < kCounterSlots; ++i) {
    if (pending.added[i] == 0 || IsFree(local.slots[i])) continue;
    int slot = FindCounter(file, NameOf(local.slots[i]));
    if (slot >= 0) SetTotal(file.slots[slot], AddClamped(TotalOf(file.slots[slot]), pending.added[i]));
  }
}

bool SaveCounters(CounterState& state) {
  for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
    LockedFile file;
    LockedFile::Outcome opened = file.OpenExclusive(state.Path(), state.lock_timeout_ms);
    if (opened != LockedFile::kDone && opened != LockedFile::kMissing) return false;

    // A file that is missing or holds less than one whole record reads as an
    // empty table, like the one a process starts with when it finds none.
    CounterTable current;
    long size = 0;
    if (!ReadTable(file, &current, &size)) return false;
    const CounterTable in_file = current;
    const CounterTable* image = &state.table;
    if (!SameTable(current, state.synced)) {
      MergeChanges(current, state.synced, state.table, state.pending);
      image = &current;
    }

    LockedFile::Outcome replaced = WriteTable(file, in_file, size, *image);
    if (replaced == LockedFile::kRaced) continue;
    if (replaced != LockedFile::kDone) return false;
    if (image != &state.table) state.table = *image;
    state.synced = state.table;
    ForgetPending(state);
    return true;
  }
  return false;
}

}  // namespace voq::state
