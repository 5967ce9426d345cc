// VOQParse: the layouts set under a stem, the list (-K) and the fields
// (-F), and the stored files' variables beside them.
#include <cstring>

#include "frame/buffer.h"
#include "frame/stem.h"
#include "frame/var_batch.h"
#include "input/name_groups.h"
#include "input/parse_steps.h"
#include "platform/memory.h"

namespace voq::input::parse_steps {

namespace {

// NAME=value, or NAME alone when the value is empty, in `text`.
std::string_view ElementText(const FormItem& item, char* text, size_t capacity, bool whole) {
  size_t size = 0;
  PutInto(text, capacity, &size, std::string_view(item.name, item.nameLength));
  if (item.valueLength != 0) {
    PutInto(text, capacity, &size, "=");
    PutInto(text, capacity, &size, ValueText(item, whole));
  }
  return std::string_view(text, size);
}

void AddFileStem(VarBatch& batch, const FormItem* items, const StoredFile* files, int count, bool whole);

// stem.1 to stem.n and stem.0 = n, into the call's batch. An element is
// never longer than the request data it came from, so `limit` bytes (the
// data's size) hold each one.
void SetList(VarBatch& batch, std::string_view stem, const FormItem* items, int count, size_t limit,
             bool whole = false, const LayoutExtras* file_list = nullptr) {
  StemElements list(stem, batch);
  Scratch<kMaxFormData + 2> text;
  bool room = text.Reserve(limit + 2);
  for (int i = 0; i < count; ++i) {
    if (room) list.Add(ElementText(items[i], text.data(), text.capacity(), whole));
    else list.LeaveOut();
  }
  if (file_list != nullptr) AddFileStem(list.batch(), items, file_list->files, count, whole);
  list.Close();
}

// True when `name` is how the list writes one of its tails, 0 (the count) to
// `list_count`: the decimal number without a sign or a leading zero.
bool IsListTail(std::string_view name, int list_count) {
  if (name.empty() || name.size() > 10 || (name[0] == '0' && name.size() > 1)) return false;
  long long n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n <= list_count;
}

bool HasPeriod(const FormItem& item) { return std::memchr(item.name, '.', item.nameLength) != nullptr; }

// VOQ_FILE., dropped and filled: VOQ_FILE.0 the count of stored files, and
// for each i .FIELD, .NAME, .FILE, .SIZE and .TYPE. Appended after the
// fields, so that even a form read under this stem cannot set its elements.
void AddFileStem(VarBatch& batch, const FormItem* items, const StoredFile* files, int count, bool whole) {
  batch.AppendDropStem(kFileStem);
  static constexpr std::string_view kTails[] = {".FIELD", ".NAME", ".FILE", ".SIZE", ".TYPE"};
  long stored = 0;
  char name[kFileStem.size() + 24 + 8];
  std::memcpy(name, kFileStem.data(), kFileStem.size());
  for (int i = 0; files != nullptr && i < count; ++i) {
    if (files[i].path == nullptr) continue;
    char digits[24];
    std::string_view number = FormatDecimal(++stored, digits);
    char size_digits[24];
    std::string_view parts[5] = {std::string_view(items[i].name, items[i].nameLength), ValueText(items[i], whole),
                                 files[i].path,
                                 FormatDecimal(static_cast<long long>(files[i].size), size_digits),
                                 files[i].type != nullptr ? files[i].type : ""};
    std::memcpy(name + kFileStem.size(), number.data(), number.size());
    for (int k = 0; k < 5; ++k) {
      std::memcpy(name + kFileStem.size() + number.size(), kTails[k].data(), kTails[k].size());
      batch.Append(std::string_view(name, kFileStem.size() + number.size() + kTails[k].size()), parts[k]);
    }
  }
  char digits[24];
  std::memcpy(name + kFileStem.size(), "0", 1);
  batch.Append(std::string_view(name, kFileStem.size() + 1), FormatDecimal(stored, digits));
}

// stem.NAME.FILE, .SIZE and .TYPE of the stored files whose name has no
// period, those of one name joined by line feeds in request order. The files
// of one name are found along the chain of its name in `groups`, so that
// joining them takes one pass whatever their number; `taken` marks the files
// already joined with an earlier one. False when memory runs out.
bool AddFileFields(VarBatch& batch, std::string_view stem, const FormItem* items, const StoredFile* files,
                   int count, const NameGroups& groups) {
  int stored = 0;
  for (int i = 0; i < count; ++i) stored += files[i].path != nullptr;
  if (stored == 0) return true;
  auto* taken = static_cast<bool*>(Allocate(static_cast<size_t>(count) * sizeof(bool)));
  if (taken == nullptr) return false;
  static constexpr std::string_view kTails[] = {".FILE", ".SIZE", ".TYPE"};
  bool memory = true;
  for (int head = 0; head < count && memory; ++head) {
    if (files[head].path == nullptr || taken[head] || HasPeriod(items[head])) continue;
    Buffer joined[3];
    for (int j = head; j >= 0 && memory; j = groups.Next(j)) {
      if (files[j].path == nullptr) continue;
      taken[j] = true;
      char digits[24];
      std::string_view parts[3] = {files[j].path, FormatDecimal(static_cast<long long>(files[j].size), digits),
                                   files[j].type != nullptr ? files[j].type : ""};
      for (int t = 0; t < 3; ++t)
        if ((j != head && !joined[t].Append('\n')) || !joined[t].Append(parts[t])) memory = false;
    }
    if (!memory) break;
    for (int t = 0; t < 3; ++t) {
      if (stem.size() + items[head].nameLength + kTails[t].size() > kLongestFieldName) continue;
      char name[kLongestFieldName];
      std::memcpy(name, stem.data(), stem.size());
      std::memcpy(name + stem.size(), items[head].name, items[head].nameLength);
      std::memcpy(name + stem.size() + items[head].nameLength, kTails[t].data(), kTails[t].size());
      batch.Append(std::string_view(name, stem.size() + items[head].nameLength + kTails[t].size()),
                   joined[t].view());
    }
  }
  Release(taken);
  return memory;
}

// Whether the -F layout gives the element a variable of its own under `stem`.
bool HasOwnVariable(const FormItem& item, std::string_view stem, int list_count) {
  // An empty name would make the request name the stem itself, which gives
  // every variable of the stem its value: such an element is kept in the
  // list alone.
  if (item.nameLength == 0) return false;
  // Too long a name is skipped rather than cut: a cut name could overwrite
  // another field.
  if (stem.size() + item.nameLength > kLongestFieldName) return false;
  // Where both layouts name one variable, the list wins: stem.0 is always
  // its count, so a request can never set the bound of a loop over it.
  if (list_count != 0 && IsListTail(std::string_view(item.name, item.nameLength), list_count)) return false;
  // A name with a period would set a compound variable below another
  // field's (UPFILE.FILE under UPFILE), where the package puts what it
  // stored: such an element is kept in the list alone.
  return !HasPeriod(item);
}

// The values of record `first` and of every later one of its name, joined by
// line feeds into `merge`, the later ones marked as taken; returns the size.
size_t JoinValues(FormItem* items, int first, const NameGroups& groups, char* merge, size_t merge_size, bool whole) {
  // The values of one name come from disjoint stretches of the data, each
  // at least as long as what it decodes to, so they always fit; PutInto
  // guards it all the same.
  size_t size = 0;
  PutInto(merge, merge_size, &size, ValueText(items[first], whole));
  for (int j = groups.Next(first); j >= 0; j = groups.Next(j)) {
    PutInto(merge, merge_size, &size, "\n");
    PutInto(merge, merge_size, &size, ValueText(items[j], whole));
    items[j].merged = 1;
  }
  items[first].merged = 1;
  return size;
}

// One variable per distinct name, the values of its elements joined by line
// feeds, into the call's batch; with `files`, the stored files' own
// variables beside them. A name that the list set as one of its own
// `list_count` tails (0 without the list) is skipped. The values of one name
// and their line feeds are never longer than the request data, so `limit`
// bytes (the data's size) hold them. False when memory for them cannot be had.
bool SetFields(VarBatch& batch, std::string_view stem, FormItem* items, int count, int list_count, size_t limit,
               const LayoutExtras& extras = LayoutExtras()) {
  // Every value is put in with its size, so the buffer's old contents never
  // show: it needs no zeroes.
  size_t merge_size = limit + 1;
  auto* merge = static_cast<char*>(AllocateUnfilled(merge_size));
  if (merge == nullptr) return false;
  NameGroups groups;
  if (!groups.Build(items, count)) {
    Release(merge);
    return false;
  }
  char name[kLongestFieldName];
  for (int i = 0; i < count; ++i) {
    FormItem& item = items[i];
    if (item.merged || !HasOwnVariable(item, stem, list_count)) continue;
    size_t size = JoinValues(items, i, groups, merge, merge_size, extras.whole_values);
    std::memcpy(name, stem.data(), stem.size());
    std::memcpy(name + stem.size(), item.name, item.nameLength);
    batch.Append(std::string_view(name, stem.size() + item.nameLength), std::string_view(merge, size));
  }
  Release(merge);
  if (extras.files != nullptr && !AddFileFields(batch, stem, items, extras.files, count, groups)) return false;
  if (extras.file_stem) AddFileStem(batch, items, extras.files, count, extras.whole_values);
  return true;
}

}  // namespace

// The layouts the options ask for, under the stem; `limit` bounds the size
// of the request data they come from.
void SetLayouts(Call& call, VarBatch& batch, const Options& options, std::string_view stem, FormItem* items,
                int count, size_t limit, const LayoutExtras& extras) {
  // VOQ_FILE. goes with the fields' call, or the list's when there are no fields.
  bool list_files = extras.file_stem && !options.fields;
  if (options.list)
    SetList(batch, stem, items, count, limit, extras.whole_values, list_files ? &extras : nullptr);
  if (options.fields && !SetFields(batch, stem, items, count, options.list ? count : 0, limit, extras)) {
    SetStatus(call, "500");
    call.result.FailCall();
  }
}

}  // namespace voq::input::parse_steps
