#include "frame/messages.h"

#include <cstdio>

#include "frame/buffer.h"
#include "frame/var_batch.h"

namespace voq {

namespace {

constexpr int SeverityCode(char letter) {
  return letter == 'I' ? 0 : letter == 'W' ? 4 : letter == 'E' ? 8 : letter == 'S' ? 12 : -1;
}

// Each id is "VOQ", a component, the entry's own index and the letter of its code.
constexpr bool TableIsConsistent() {
  for (int i = 0; i <= kHighestExtensionMessage; ++i) {
    if (!HasMessage(i)) continue;
    const MessageEntry& m = *FindMessage(i);
    if (m.id.size() != 10 || m.id.substr(0, 3) != "VOQ") return false;
    if (m.id[6] - '0' != i / 100 || m.id[7] - '0' != i / 10 % 10 || m.id[8] - '0' != i % 10) return false;
    bool swap_closed = i == 16;  // "VOQSWP016I" carries the code 4
    if (!swap_closed && SeverityCode(m.id[9]) != m.code) return false;
    if (m.text.size() > 81) return false;  // a text fills at most its 81-character field
  }
  return true;
}

static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == kHighestMessage + 1);
static_assert(TableIsConsistent());
static_assert(kMessages[7].text.size() == 81);
static_assert(kMessages[16].code == 4);

// Message 28 doubles as the printf format for an index outside the table.
constexpr const char kSystemErrorFormat[] = "System error. Message %d does not exist";
static_assert(kMessages[kMsgSystemError].text == kSystemErrorFormat);

// Fills the markers of `text`. An inserted text is never scanned again.
bool Compose(std::string_view text, int count, const std::string_view* const* inserts, Buffer& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) return out.Append(text.substr(pos));
    if (!out.Append(text.substr(pos, amp - pos))) return false;
    char next = amp + 1 < text.size() ? text[amp + 1] : '\0';
    if (next >= '1' && next <= '9') {
      int n = next - '0';
      bool have = n <= count && inserts[n - 1] != nullptr;
      if (!(have ? out.Append(UpToNul(*inserts[n - 1])) : out.Append(text.substr(amp, 2)))) return false;
      pos = amp + 2;
    } else {
      // "&" before anything else, "&0" included, stays and the next character is ordinary text.
      if (!out.Append('&')) return false;
      pos = amp + 1;
    }
  }
  return true;
}

}  // namespace

int SetMessage(VariablePool& pool, int index, int count, const std::string_view* const* inserts,
               const VarRequest* also) {
  const MessageEntry* found = FindMessage(index);
  bool in_table = found != nullptr;
  const MessageEntry& entry = in_table ? *found : kMessages[kMsgSystemError];

  Buffer text;
  bool composed;
  if (in_table) {
    composed = Compose(entry.text, count, inserts, text);
  } else {
    char line[96];
    int n = std::snprintf(line, sizeof line, kSystemErrorFormat, index);
    composed = text.Append(std::string_view(line, static_cast<size_t>(n)));
  }

  char code[24];
  VarBatch batch;
  batch.Append("VOQ_MSGI", entry.id);
  batch.Append("VOQ_RETC", FormatDecimal(entry.code, code));
  if (composed) batch.Append("VOQ_MTXT", text.view());
  if (also != nullptr) batch.Append(also->name, also->value);
  batch.Send(pool);
  pool.last_message = in_table ? index : kMsgSystemError;
  return in_table ? entry.code : 0;
}

}  // namespace voq
