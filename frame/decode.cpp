#include "frame/decode.h"

#include "frame/functions.h"
#include "frame/messages.h"

namespace voq {

namespace {

// The byte a "%" at text[at] stands for, or -1 when it stands for itself.
// The text of an argument need not end in a zero byte: only a "%" with two
// characters after it is read on.
int EncodedByteAt(std::string_view text, size_t at) {
  return text[at] == '%' && text.size() - at > 2 ? PercentByte(text.data() + at + 1) : -1;
}

}  // namespace

bool DecodeKindOf(char letter, DecodeKind* kind) {
  switch (UpperAscii(letter)) {
    case 'U': *kind = DecodeKind::kUrl; return true;
    case 'F': *kind = DecodeKind::kForm; return true;
    default: return false;
  }
}

size_t DecodedSize(std::string_view text) {
  size_t size = text.size();
  for (size_t at = 0; at < text.size(); ++at) {
    if (EncodedByteAt(text, at) < 0) continue;
    size -= 2;
    at += 2;
  }
  return size;
}

char* WriteDecoded(DecodeKind kind, std::string_view text, char* out) {
  const bool plus_is_space = kind == DecodeKind::kForm;
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (int byte = EncodedByteAt(text, at); byte >= 0) {
      *out++ = static_cast<char>(byte);
      at += 2;
    } else {
      *out++ = c == '+' && plus_is_space ? ' ' : c;
    }
  }
  return out;
}

void VoqDecode(Call& call) {
  char letter = 'U';
  if (!TakeTextAndKind(call, "VOQDecode", &letter)) return;
  DecodeKind kind = DecodeKind::kUrl;
  if (!DecodeKindOf(letter, &kind)) {
    Report(call, kMsgSecondArgumentInvalid, call.args[1]);
    return;
  }
  std::string_view text = call.args[0];
  char* room = OpenResult(call, DecodedSize(text));
  if (room == nullptr) return;
  WriteDecoded(kind, text, room);
  SetMessage(call.host.pool, kMsgOk);
}

}  // namespace voq
