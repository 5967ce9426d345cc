// The process's counters: its copy of the table, what it has changed since it
// last read or wrote the file, and how it reads and saves the file so that
// processes running at the same time lose none of each other's changes.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "frame/site_config.h"
#include "state/counter_table.h"

namespace voq::state {

// What this process did to its table since the file last matched it, kept so
// that a save can apply it by name to the table as the file holds it then.
struct PendingChanges {
  int64_t added[kCounterSlots] = {};     // by slot of the process's table: the sum of additions
  uint32_t created[kCounterSlots] = {};  // by slot of the process's table: order of creation, 0 = read from the file
  bool deleted[kCounterSlots] = {};      // by slot of the table last synced: that counter was deleted
  uint32_t creations = 0;
};

// Per-process state: constant-initialised, trivially destructible, no heap.
struct CounterState {
  static constexpr size_t kPathCapacity = PATH_MAX + 16;

  bool loaded = false;
  char path[kPathCapacity] = {};  // data drive + "\VOQ\COUNTERS", as messages show it
  size_t path_size = 0;           // 0: the path did not fit, so the file cannot be opened
  long lock_timeout_ms = SiteConfig::kDefaultLockTimeoutMs;  // from the site, at the first call
  CounterTable table = {};        // this process's view
  CounterTable synced = {};       // the table as this process last read or wrote it in the file
  PendingChanges pending = {};
  time_t last_save = 0;

  std::string_view Path() const { return std::string_view(path, path_size); }
};

// Builds the counters file path from the data drive.
void SetCountersPath(CounterState& state, std::string_view data_drive);

// The state as a new process has it, for the next request of a process that
// serves many: only what a request can have used is cleared. The tables need
// nothing: every load writes them whole (an empty table included) before
// anything reads them.
void ForgetCounters(CounterState& state);

enum class LoadOutcome { kLoaded, kNoFile, kUnreadable };

// Reads the file into the table under a shared lock. kNoFile (it cannot be
// opened) and kUnreadable (less than one whole record could be read, or the
// lock could not be had within the state's lock timeout) leave the table
// empty.
LoadOutcome LoadCounters(CounterState& state);

// A request's first counter call when it adds to `name` and is due to save,
// in one cycle: the file opened under its exclusive lock, read into the
// table as LoadCounters reads it, the increment added and the table written
// back before the lock is let go (a load and then a save would open, lock
// and read the file twice). kNotOpened: the file could not be opened for
// writing (it may still be readable), nothing was done and the state is not
// loaded. kUnreadable and kNoCounter leave the state loaded as LoadCounters
// would (kNoCounter: no file, or no counter by that name); kSaveFailed
// leaves the addition pending, as a failed SaveCounters does.
enum class HitOutcome { kSaved, kSaveFailed, kNoCounter, kUnreadable, kNotOpened };
HitOutcome LoadAndAdd(CounterState& state, std::string_view name, int64_t increment);

// Creates `name` (not in the table) in the lowest free slot with total 0;
// returns the slot, or -1 when all are in use.
int CreateCounter(CounterState& state, std::string_view name);
void DeleteCounter(CounterState& state, int slot);
void AddToCounter(CounterState& state, int slot, int64_t increment);

// Writes the table to the file. Under an exclusive lock the file is read
// again: when it still holds what this process last read or wrote, the table
// is written as it stands; otherwise this process's pending changes are
// applied by name to the file's table, which then becomes this process's
// table. On failure (the lock not had within the state's lock timeout among
// them) the file, the table and the pending changes are as they were, so the
// next save tries again.
bool SaveCounters(CounterState& state);

// Whether the table holds a change (an addition, a creation or a deletion)
// that no save has written yet.
bool HasPendingChanges(const CounterState& state);

// Applies `pending` (changes of `local` since `synced`) to `file`: deletions
// first, then creations in the order they were made (a name the file already
// holds is kept as it is; with no free slot the creation is dropped), then
// the additions, to counters the file holds by that name.
void MergeChanges(CounterTable& file, const CounterTable& synced, const CounterTable& local,
                  const PendingChanges& pending);

}  // namespace voq::state
