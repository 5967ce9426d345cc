#include "frame/escape.h"

#include "frame/functions.h"
#include "frame/messages.h"

namespace voq {

namespace {

// What each byte becomes in HTML text: null for a byte that stays as it is,
// and how many bytes it grows by.
struct HtmlTable {
  const char* entity[256] = {};
  unsigned char growth[256] = {};
  constexpr HtmlTable() {
    Set('&', "&amp;");
    Set('<', "&lt;");
    Set('>', "&gt;");
    Set('"', "&quot;");
    Set('\'', "&#39;");
  }
  constexpr void Set(char c, const char* text) {
    auto byte = static_cast<unsigned char>(c);
    entity[byte] = text;
    size_t length = 0;
    while (text[length] != '\0') ++length;
    growth[byte] = static_cast<unsigned char>(length - 1);
  }
};
constexpr HtmlTable kHtml;

// The bytes a URL component keeps as they are (RFC 3986's unreserved set).
struct UrlTable {
  bool kept[256] = {};
  constexpr UrlTable() {
    for (int c = 'A'; c <= 'Z'; ++c) kept[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) kept[c] = true;
    for (int c = '0'; c <= '9'; ++c) kept[c] = true;
    kept[static_cast<unsigned char>('-')] = kept[static_cast<unsigned char>('.')] = true;
    kept[static_cast<unsigned char>('_')] = kept[static_cast<unsigned char>('~')] = true;
  }
};
constexpr UrlTable kUrl;

constexpr char kQuote = '\'';

}  // namespace

bool EscapeKindOf(char letter, EscapeKind* kind) {
  switch (UpperAscii(letter)) {
    case 'H': *kind = EscapeKind::kHtml; return true;
    case 'U': *kind = EscapeKind::kUrl; return true;
    case 'O': *kind = EscapeKind::kOption; return true;
    default: return false;
  }
}

size_t EscapedSize(EscapeKind kind, std::string_view text) {
  size_t size = text.size();
  switch (kind) {
    case EscapeKind::kHtml:
      for (char c : text) size += kHtml.growth[static_cast<unsigned char>(c)];
      break;
    case EscapeKind::kUrl:
      for (char c : text)
        if (!kUrl.kept[static_cast<unsigned char>(c)]) size += 2;
      break;
    case EscapeKind::kOption:
      size += 2;
      for (char c : text)
        if (c == kQuote) ++size;
      break;
  }
  return size;
}

char* WriteEscaped(EscapeKind kind, std::string_view text, char* out) {
  switch (kind) {
    case EscapeKind::kHtml:
      for (char c : text) {
        const char* entity = kHtml.entity[static_cast<unsigned char>(c)];
        if (entity == nullptr) {
          *out++ = c;
        } else {
          while (*entity != '\0') *out++ = *entity++;
        }
      }
      break;
    case EscapeKind::kUrl:
      for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (kUrl.kept[byte]) {
          *out++ = c;
        } else {
          *out++ = '%';
          *out++ = kHexUpper[byte >> 4];
          *out++ = kHexUpper[byte & 15];
        }
      }
      break;
    case EscapeKind::kOption:
      // The option string's rule, as REXX's own for a quote inside a string:
      // two quotes of the kind that opened a value stand for one.
      *out++ = kQuote;
      for (char c : text) {
        *out++ = c;
        if (c == kQuote) *out++ = kQuote;
      }
      *out++ = kQuote;
      break;
  }
  return out;
}

void VoqEscape(Call& call) {
  const Args& args = call.args;
  if (args.count() == 0 || args.count() > 2 || args.omitted(0)) {
    const std::string_view name = "VOQEscape", counts = "1 or 2";
    const std::string_view* inserts[] = {&name, &counts};
    call.result.SetCode(SetMessage(call.host.pool, kMsgArgumentCount, 2, inserts));
    return;
  }
  // As with REXX's own option letters, the kind's first character counts,
  // in any case.
  EscapeKind kind = EscapeKind::kHtml;
  if (!args.omitted(1) && (args[1].empty() || !EscapeKindOf(args[1][0], &kind))) {
    Report(call, kMsgSecondArgumentInvalid, args[1]);
    return;
  }

  // Every byte of the text counts, zero bytes included, and the result is
  // delivered whole, however long. A value for the option string is the
  // exception: VOQUtils refuses a string with a zero byte inside, so a value
  // holding one is refused here, where the program can still tell which.
  std::string_view text = args[0];
  if (kind == EscapeKind::kOption && text.find('\0') != std::string_view::npos) {
    Report(call, kMsgEscapeZeroByte);
    return;
  }
  size_t size = EscapedSize(kind, text);
  char* room = call.result.Open(size);
  if (room == nullptr) {
    Report(call, kMsgNoMemory);
    call.host.out.Flush();
    return;
  }
  WriteEscaped(kind, text, room);
  SetMessage(call.host.pool, kMsgOk);
}

}  // namespace voq
