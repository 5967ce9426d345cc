// VOQAppend and VOQKeep: a program's own files, written safely under
// concurrent requests.
#include <cstdio>
#include <cstring>

#include "frame/messages.h"
#include "frame/var_batch.h"
#include "platform/file_keeping.h"
#include "platform/host_path.h"
#include "platform/upload_store.h"
#include "state/functions.h"
#include "state/safe_name.h"

namespace voq::state {

namespace {

// Message 17 for a call with the wrong number of arguments.
void ReportArgumentCount(Call& call, std::string_view function, std::string_view wanted) {
  const std::string_view* inserts[] = {&function, &wanted};
  call.result.SetCode(SetMessage(call.host.pool, kMsgArgumentCount, 2, inserts));
}

void ReportFailure(Call& call, int message, std::string_view file, std::string_view why) {
  const std::string_view* inserts[] = {&file, &why};
  call.result.SetCode(SetMessage(call.host.pool, message, 2, inserts));
}

// A path as a zero-terminated string the host takes, or false.
bool TakePath(std::string_view path, char* out) {
  if (path.empty() || path.size() >= platform::HostPath::kCapacity || path.find('\0') != std::string_view::npos)
    return false;
  std::memcpy(out, path.data(), path.size());
  out[path.size()] = '\0';
  return true;
}

// VOQ_FILE.i.tail, fetched; false when it is not set.
bool FetchFileVariable(VariablePool& pool, std::string_view number, std::string_view tail, FetchedValue* value) {
  char name[64];
  constexpr std::string_view kStem = "VOQ_FILE.";
  size_t size = kStem.size() + number.size() + tail.size();
  if (size > sizeof name) return false;
  std::memcpy(name, kStem.data(), kStem.size());
  std::memcpy(name + kStem.size(), number.data(), number.size());
  std::memcpy(name + kStem.size() + number.size(), tail.data(), tail.size());
  return pool.Fetch(std::string_view(name, size), value) == 0;
}

// A whole number from 1 on, digits alone.
bool IsFileNumber(std::string_view text) {
  if (text.empty() || text.size() > 9 || text[0] == '0') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void VoqAppend(Call& call, const SiteConfig& site) {
  if (call.args.count() != 2 || call.args.omitted(0) || call.args.omitted(1)) {
    ReportArgumentCount(call, "VOQAppend", "two");
    return;
  }
  char path[platform::HostPath::kCapacity];
  if (!TakePath(call.args[0], path)) {
    ReportFailure(call, kMsgAppendFailed, call.args.text_z(0), "no file can have that name");
    return;
  }
  if (const char* why = platform::AppendLine(path, call.args[1], site.lock_timeout_ms)) {
    ReportFailure(call, kMsgAppendFailed, path, why);
    return;
  }
  Report(call, kMsgOk);
}

// Only a file this request stored can be kept: VOQ_FILE.i.FILE is the
// program's variable, and a program that took it from a request (or a
// visitor who got a value into it) must not move any other file.
void VoqKeep(Call& call) {
  size_t n = call.args.count();
  if (n < 2 || n > 3 || call.args.omitted(0) || call.args.omitted(1)) {
    ReportArgumentCount(call, "VOQKeep", "two or three");
    return;
  }
  std::string_view number = call.args[0];
  FetchedValue stored, client;
  bool have_stored = IsFileNumber(number) && FetchFileVariable(call.host.pool, number, ".FILE", &stored);
  std::string_view stored_path = have_stored ? std::string_view(stored.data, stored.size) : std::string_view();
  char from[platform::HostPath::kCapacity];
  if (!have_stored || !TakePath(stored_path, from) || !platform::IsListedUpload(stored_path)) {
    if (have_stored) call.host.pool.Release(&stored);
    ReportFailure(call, kMsgKeepFailed, number, "it is no file this request stored");
    return;
  }
  call.host.pool.Release(&stored);

  char safe[kLongestSafeName];
  std::string_view name;
  if (!call.args.omitted(2)) {
    name = call.args[2];
    if (!IsPlainFileName(name)) {
      ReportFailure(call, kMsgKeepFailed, number, "the name is no plain file name");
      return;
    }
  } else {
    bool named = FetchFileVariable(call.host.pool, number, ".NAME", &client);
    name = std::string_view(safe, SafeFileName(named ? std::string_view(client.data, client.size) : "", safe));
    if (named) call.host.pool.Release(&client);
  }

  char kept[platform::HostPath::kCapacity];
  if (const char* why = platform::KeepUpload(from, call.args[1], name, kept)) {
    ReportFailure(call, kMsgKeepFailed, number, why);
    return;
  }
  platform::ForgetUpload(from);
  char element[64];
  int size = std::snprintf(element, sizeof element, "VOQ_FILE.%.*s.KEPT", static_cast<int>(number.size()), number.data());
  VarBatch batch;
  batch.Append(std::string_view(element, static_cast<size_t>(size)), kept);
  batch.Send(call.host.pool);
  Report(call, kMsgOk);
}

}  // namespace voq::state
