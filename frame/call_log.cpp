#include "frame/call_log.h"

#include "frame/messages.h"

namespace voq {

CallLog ReadCallLog(const char* value) {
  return value != nullptr && SameWord(value, "stderr") ? CallLog::kStandardError : CallLog::kOff;
}

bool CallFailed(const VariablePool& pool) {
  const MessageEntry* m = pool.last_message >= 0 ? FindMessage(pool.last_message) : nullptr;
  return m != nullptr && m->code >= 4;
}

void WriteCallLog(std::string_view function, VariablePool& pool, Output& log) {
  const MessageEntry* m = FindMessage(pool.last_message);
  if (m == nullptr) return;
  static constexpr std::string_view kPrefix = "voqserv: ";
  constexpr size_t kRoom = 160 + kLongestLoggedText;
  char line[kRoom];
  size_t n = 0;
  auto put = [&](std::string_view text) {
    for (char c : text) {
      if (n == kRoom - 1) return;
      line[n++] = (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
  };
  put(kPrefix);
  put(function.substr(0, 40));
  put(": ");
  put(m->id);
  put(" ");
  // The text as the message variables hold it; the table's own when the
  // variable cannot be read.
  FetchedValue text;
  bool fetched = pool.Fetch("VOQ_MTXT", &text) == 0;
  std::string_view shown = fetched ? std::string_view(text.data, text.size) : m->text;
  put(shown.substr(0, kLongestLoggedText));
  if (shown.size() > kLongestLoggedText) put("...");
  if (fetched) pool.Release(&text);
  line[n++] = '\n';
  log.Write(std::string_view(line, n));
  log.Flush();
}

}  // namespace voq
