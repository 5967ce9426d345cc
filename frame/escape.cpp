#include "frame/escape.h"

#include "frame/functions.h"
#include "frame/messages.h"
#include "frame/utf8.h"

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

// What each ASCII byte becomes inside a JSON string: empty for a byte that
// stays. The escapes JSON requires (the quote, the backslash, the control
// characters: the short forms where JSON has them, \u00xx in lower-case hex
// for the rest, as the common encoders write them), and four more as \u00xx
// so that the string can stand in an HTML script block or attribute
// unchanged: "<" and ">" end no script and open no tag, "&" starts no
// character reference, "'" closes no single-quoted attribute. DEL stays:
// JSON allows it, and the common encoders keep it.
struct JsonTable {
  struct Escape {
    char text[7] = {};
    unsigned char length = 0;
  };
  Escape ascii[128] = {};
  constexpr JsonTable() {
    for (int c = 0; c < 0x20; ++c) SetHex(c);
    Set('"', "\\\"");
    Set('\\', "\\\\");
    Set('\b', "\\b");
    Set('\f', "\\f");
    Set('\n', "\\n");
    Set('\r', "\\r");
    Set('\t', "\\t");
    for (char c : {'<', '>', '&', '\''}) SetHex(c);
  }
  constexpr void SetHex(int c) {
    Escape& e = ascii[c];
    const char text[] = {'\\', 'u', '0', '0', kHexLower[c >> 4], kHexLower[c & 15]};
    for (int i = 0; i < 6; ++i) e.text[i] = text[i];
    e.length = 6;
  }
  constexpr void Set(char c, const char* text) {
    Escape& e = ascii[static_cast<unsigned char>(c)];
    e.length = 0;
    while (text[e.length] != '\0') {
      e.text[e.length] = text[e.length];
      ++e.length;
    }
  }
};
constexpr JsonTable kJson;

// Calls put(bytes, length) for each piece of `text` as JSON string content,
// in order: a stretch of bytes that stay, or one escape. Beyond ASCII,
// well-formed UTF-8 stays, but for U+2028 and U+2029, which end a line in
// JavaScript older than its 2019 edition and so are written \u2028 and
// \u2029; each maximal ill-formed subpart becomes one \ufffd, so that the
// result is always well-formed UTF-8 and a byte of a broken sequence never
// swallows the quote or backslash after it.
template <typename Put>
void ForEachJsonPiece(std::string_view text, Put put) {
  size_t kept = 0;  // where the stretch of bytes that stay began
  size_t at = 0;
  while (at < text.size()) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      const JsonTable::Escape& e = kJson.ascii[byte];
      if (e.length == 0) {
        ++at;
        continue;
      }
      put(text.data() + kept, at - kept);
      put(e.text, e.length);
      kept = ++at;
      continue;
    }
    // A well-formed sequence's length, or minus that of the ill-formed
    // stretch one replacement stands for.
    int sequence = Utf8SequenceAt(text.data() + at, text.size() - at);
    size_t length = static_cast<size_t>(sequence > 0 ? sequence : -sequence);
    const char* escape = nullptr;
    if (sequence < 0) {
      escape = "\\ufffd";
    } else if (byte == 0xE2 && text[at + 1] == '\x80' && (text[at + 2] == '\xA8' || text[at + 2] == '\xA9')) {
      escape = text[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    }
    at += length;
    if (escape == nullptr) continue;
    put(text.data() + kept, at - length - kept);
    put(escape, 6);
    kept = at;
  }
  put(text.data() + kept, at - kept);
}

}  // namespace

bool EscapeKindOf(char letter, EscapeKind* kind) {
  switch (UpperAscii(letter)) {
    case 'H': *kind = EscapeKind::kHtml; return true;
    case 'U': *kind = EscapeKind::kUrl; return true;
    case 'O': *kind = EscapeKind::kOption; return true;
    case 'J': *kind = EscapeKind::kJson; return true;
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
    case EscapeKind::kJson:
      size = 0;
      ForEachJsonPiece(text, [&size](const char*, size_t length) { size += length; });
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
    case EscapeKind::kJson:
      ForEachJsonPiece(text, [&out](const char* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) *out++ = bytes[i];
      });
      break;
  }
  return out;
}

bool TakeTextAndKind(Call& call, std::string_view function, char* letter) {
  const Args& args = call.args;
  if (args.count() == 0 || args.count() > 2 || args.omitted(0)) {
    const std::string_view counts = "1 or 2";
    const std::string_view* inserts[] = {&function, &counts};
    call.result.SetCode(SetMessage(call.host.pool, kMsgArgumentCount, 2, inserts));
    return false;
  }
  // As with REXX's own option letters, the kind's first character counts,
  // in any case; an empty kind is a letter of no kind.
  if (!args.omitted(1)) *letter = args[1].empty() ? '\0' : args[1][0];
  return true;
}

char* OpenResult(Call& call, size_t size) {
  char* room = call.result.Open(size);
  if (room == nullptr) {
    Report(call, kMsgNoMemory);
    call.host.out.Flush();
  }
  return room;
}

void VoqEscape(Call& call) {
  char letter = 'H';
  if (!TakeTextAndKind(call, "VOQEscape", &letter)) return;
  EscapeKind kind = EscapeKind::kHtml;
  if (!EscapeKindOf(letter, &kind)) {
    Report(call, kMsgSecondArgumentInvalid, call.args[1]);
    return;
  }

  // Every byte of the text counts, zero bytes included, and the result is
  // delivered whole, however long. A value for the option string is the
  // exception: VOQUtils refuses a string with a zero byte inside, so a value
  // holding one is refused here, where the program can still tell which.
  std::string_view text = call.args[0];
  if (kind == EscapeKind::kOption && text.find('\0') != std::string_view::npos) {
    Report(call, kMsgEscapeZeroByte);
    return;
  }
  char* room = OpenResult(call, EscapedSize(kind, text));
  if (room == nullptr) return;
  WriteEscaped(kind, text, room);
  SetMessage(call.host.pool, kMsgOk);
}

}  // namespace voq
