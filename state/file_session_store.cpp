#include "state/file_session_store.h"

#include <cstring>

#include "platform/host_path.h"
#include "platform/locked_file.h"
#include "platform/private_dir.h"

namespace voq::state {

namespace {

using platform::LockedFile;

constexpr std::string_view kSessionsDir = "\\VOQ\\SESSIONS";
constexpr std::string_view kMark = "VOQSESS1";
// A file beyond this is no file of the store's: the data of a session is
// bounded far below it.
constexpr size_t kLargestFile = size_t{64} << 20;
constexpr char kHex[] = "0123456789abcdef";

void PutNumber(char* at, long long n) {
  auto u = static_cast<unsigned long long>(n);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((u >> (8 * i)) & 0xff);
}

long long GetNumber(const char* at) {
  unsigned long long u = 0;
  for (int i = 7; i >= 0; --i) u = u << 8 | static_cast<unsigned char>(at[i]);
  return static_cast<long long>(u);
}

// The whole file into `out`; false on a read error or a file too large.
bool ReadFile(LockedFile& file, Buffer& out) {
  off_t size = file.size();
  if (size < 0 || static_cast<unsigned long long>(size) > kLargestFile) return false;
  char* into = out.Extend(static_cast<size_t>(size) + 1);  // a byte more tells a file that grew
  if (into == nullptr) return false;
  long n = file.ReadAll(into, static_cast<size_t>(size) + 1);
  if (n < 0 || n > size) return false;
  out.Truncate(static_cast<size_t>(n));
  return true;
}

using Taken = SessionValues::Taken;

// Reads the open file's session: kNoMemory also when it cannot be read.
Taken ReadSession(LockedFile& file, SessionTimes* times, SessionValues* values) {
  Buffer bytes;
  if (!ReadFile(file, bytes)) return Taken::kNoMemory;
  return ParseSessionFile(bytes.view(), times, values);
}

bool WriteSession(LockedFile& file, const SessionTimes& times, const SessionValues& values) {
  Buffer bytes;
  return SerializeSession(times, values, bytes) && file.Replace(bytes.data(), bytes.size()) == LockedFile::kDone;
}

bool IsKeyName(const char* name) {
  size_t n = 0;
  for (; name[n] != '\0'; ++n)
    if (!((name[n] >= '0' && name[n] <= '9') || (name[n] >= 'a' && name[n] <= 'f'))) return false;
  return n == 64;
}

}  // namespace

bool ParseSessionHeader(std::string_view bytes, SessionTimes* times) {
  if (bytes.size() < kSessionHeaderSize || bytes.substr(0, kMark.size()) != kMark) return false;
  const char* at = bytes.data() + kMark.size();
  times->created = static_cast<time_t>(GetNumber(at));
  times->touched = static_cast<time_t>(GetNumber(at + 8));
  times->idle = static_cast<long>(GetNumber(at + 16));
  times->life = static_cast<long>(GetNumber(at + 24));
  return times->idle >= 0 && times->life >= 0;
}

SessionValues::Taken ParseSessionFile(std::string_view bytes, SessionTimes* times, SessionValues* values) {
  if (!ParseSessionHeader(bytes, times)) return SessionValues::Taken::kMalformed;
  return values->Assign(bytes.substr(kSessionHeaderSize));
}

bool SerializeSession(const SessionTimes& times, const SessionValues& values, Buffer& out) {
  char* head = out.Extend(kSessionHeaderSize);
  if (head == nullptr) return false;
  std::memcpy(head, kMark.data(), kMark.size());
  PutNumber(head + 8, times.created);
  PutNumber(head + 16, times.touched);
  PutNumber(head + 24, times.idle);
  PutNumber(head + 32, times.life);
  return out.Append(values.bytes());
}

bool FileSessionStore::SetDataDrive(std::string_view data_drive) {
  root_size_ = 0;
  if (data_drive.size() + kSessionsDir.size() >= kPathCapacity) return false;
  std::memcpy(root_, data_drive.data(), data_drive.size());
  std::memcpy(root_ + data_drive.size(), kSessionsDir.data(), kSessionsDir.size());
  root_size_ = data_drive.size() + kSessionsDir.size();
  host_root_size_ = 0;
  return true;
}

bool FileSessionStore::ResolveRoot() {
  if (host_root_size_ != 0) return true;
  if (root_size_ == 0) return false;
  platform::HostPath host;
  if (!platform::MapHostPath(Root(), &host) || host.view().size() >= kPathCapacity) return false;
  std::memcpy(host_root_, host.c_str(), host.view().size());
  host_root_size_ = host.view().size();
  return true;
}

void FileSessionStore::DirectoryOf(unsigned dir, Path* out) const {
  std::memcpy(out->text, host_root_, host_root_size_);
  size_t n = host_root_size_;
  out->text[n++] = '/';
  out->text[n++] = kHex[(dir >> 4) & 15];
  out->text[n++] = kHex[dir & 15];
  out->size = n;
}

void FileSessionStore::FileOf(const SessionKey& key, Path* out) const {
  std::memcpy(out->text, host_root_, host_root_size_);
  size_t n = host_root_size_;
  out->text[n++] = '/';
  out->text[n++] = key.hex[0];
  out->text[n++] = key.hex[1];
  out->text[n++] = '/';
  std::memcpy(out->text + n, key.hex, 64);
  out->size = n + 64;
}

bool FileSessionStore::MakeDirectories(const SessionKey& key) {
  if (platform::MakePrivateDirectory(Root()) != platform::DirOutcome::kReady || !ResolveRoot()) return false;
  Path dir;
  FileOf(key, &dir);
  dir.size = host_root_size_ + 3;  // <root>/xy
  return platform::MakePrivateDirectory(dir.view()) == platform::DirOutcome::kReady;
}

bool FileSessionStore::Ready() {
  return root_size_ != 0 && platform::MakePrivateDirectory(Root()) == platform::DirOutcome::kReady && ResolveRoot();
}

StoreOutcome FileSessionStore::Load(const SessionKey& key, time_t now, SessionValues* values, SessionTimes* times) {
  if (!ResolveRoot()) return StoreOutcome::kFailed;
  Path path;
  FileOf(key, &path);
  LockedFile file;
  file.set_names_as_written(true);
  switch (file.OpenShared(path.view(), lock_timeout_ms_)) {
    case LockedFile::kDone: break;
    case LockedFile::kMissing: return StoreOutcome::kAbsent;
    default: return StoreOutcome::kFailed;
  }
  // A file that is no session (cut short by a full disk) opens nothing, as
  // an expired one does; the sweep leaves it to its owner. One that cannot
  // be read now is the store out of reach, not a session gone: a new id
  // would take the visitor's cookie away from it.
  Taken taken = ReadSession(file, times, values);
  if (taken == Taken::kNoMemory) return StoreOutcome::kFailed;
  if (taken == Taken::kMalformed || times->ExpiredAt(now)) {
    values->Clear();
    return StoreOutcome::kAbsent;
  }
  return StoreOutcome::kDone;
}

StoreOutcome FileSessionStore::Create(const SessionKey& key, const SessionValues& values, const SessionTimes& times) {
  if (!MakeDirectories(key)) return StoreOutcome::kFailed;
  Path path;
  FileOf(key, &path);
  LockedFile file;
  file.set_names_as_written(true);
  file.set_creation_mode(0600);
  // A file already there is a key met twice, which 256 random bits never
  // give: it is refused rather than joined.
  if (file.OpenExclusive(path.view(), lock_timeout_ms_) != LockedFile::kMissing) return StoreOutcome::kFailed;
  return WriteSession(file, times, values) ? StoreOutcome::kDone : StoreOutcome::kFailed;
}

// The live session of `key` under its exclusive lock, read and with
// `changes` applied by name, its use stamped `now`; an expired one is
// removed and is absent. On kDone `file` still holds the lock.
StoreOutcome FileSessionStore::TakeChanged(const SessionKey& key, const SessionValues& changes, time_t now,
                                           LockedFile& file, SessionTimes* times, SessionValues* stored) {
  if (!ResolveRoot()) return StoreOutcome::kFailed;
  Path path;
  FileOf(key, &path);
  file.set_names_as_written(true);
  switch (file.OpenExclusive(path.view(), lock_timeout_ms_)) {
    case LockedFile::kDone: break;
    case LockedFile::kMissing: return StoreOutcome::kAbsent;
    default: return StoreOutcome::kFailed;
  }
  if (ReadSession(file, times, stored) != Taken::kTaken) return StoreOutcome::kFailed;
  if (times->ExpiredAt(now)) {
    file.Remove();
    return StoreOutcome::kAbsent;
  }
  if (!stored->Apply(changes)) return StoreOutcome::kFailed;
  times->touched = now;
  return StoreOutcome::kDone;
}

StoreOutcome FileSessionStore::Apply(const SessionKey& key, const SessionValues& changes, time_t now) {
  LockedFile file;
  SessionTimes times;
  SessionValues stored;
  StoreOutcome taken = TakeChanged(key, changes, now, file, &times, &stored);
  if (taken != StoreOutcome::kDone) return taken;
  return WriteSession(file, times, stored) ? StoreOutcome::kDone : StoreOutcome::kFailed;
}

StoreOutcome FileSessionStore::Rotate(const SessionKey& from, const SessionKey& to, const SessionValues& changes,
                                      time_t now) {
  LockedFile file;
  SessionTimes times;
  SessionValues stored;
  StoreOutcome taken = TakeChanged(from, changes, now, file, &times, &stored);
  if (taken != StoreOutcome::kDone) return taken;
  // The old file stays locked until the new one exists, so a save to the
  // old id waits and then finds it gone.
  StoreOutcome made = Create(to, stored, times);
  if (made != StoreOutcome::kDone) return made;
  file.Remove();
  return StoreOutcome::kDone;
}

StoreOutcome FileSessionStore::Delete(const SessionKey& key) {
  if (!ResolveRoot()) return StoreOutcome::kFailed;
  Path path;
  FileOf(key, &path);
  LockedFile file;
  file.set_names_as_written(true);
  switch (file.OpenExclusive(path.view(), lock_timeout_ms_)) {
    case LockedFile::kDone: break;
    case LockedFile::kMissing: return StoreOutcome::kDone;
    default: return StoreOutcome::kFailed;
  }
  return file.Remove() == LockedFile::kDone ? StoreOutcome::kDone : StoreOutcome::kFailed;
}

StoreOutcome FileSessionStore::Touch(const SessionKey& key, time_t now) {
  return Apply(key, SessionValues(), now);
}

size_t FileSessionStore::SweepDirectory(unsigned dir, time_t now) {
  struct Sweeping {
    FileSessionStore* store;
    Path dir;
    time_t now;
    size_t removed;
  } sweeping{this, {}, now, 0};
  DirectoryOf(dir, &sweeping.dir);
  platform::ListDirectory(
      sweeping.dir.view(),
      [](void* context, const char* name) {
        auto* s = static_cast<Sweeping*>(context);
        if (!IsKeyName(name)) return;  // temporary files and strangers are not the sweep's
        Path path = s->dir;
        path.text[path.size++] = '/';
        std::memcpy(path.text + path.size, name, 64);
        path.size += 64;
        LockedFile file;
  file.set_names_as_written(true);
        // A session in use right now is not expired: its lock is not waited for.
        if (file.OpenExclusive(path.view(), 0) != LockedFile::kDone) return;
        char head[kSessionHeaderSize];
        SessionTimes times;
        long n = file.ReadAll(head, sizeof head);
        if (n == static_cast<long>(sizeof head) && ParseSessionHeader(std::string_view(head, sizeof head), &times) &&
            times.ExpiredAt(s->now) && file.Remove() == LockedFile::kDone)
          ++s->removed;
      },
      &sweeping);
  return sweeping.removed;
}

size_t FileSessionStore::Sweep(time_t now, unsigned part, unsigned share) {
  if (share == 0 || !ResolveRoot()) return 0;
  unsigned first = part % share * kDirectories / share;
  unsigned last = (part % share + 1) * kDirectories / share;
  size_t removed = 0;
  for (unsigned dir = first; dir < last; ++dir) removed += SweepDirectory(dir, now);
  return removed;
}

}  // namespace voq::state
