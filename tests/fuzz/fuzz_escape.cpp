// VOQDecode and VOQEscape's kind J over any text. Decoding: both kinds
// give what the plainest reading of the rules gives, kind F is kind U after
// every "+" became a space, and whatever kind U of VOQEscape wrote reads back
// as it was. Kind J: the output is JSON string content of the allowed
// characters only (no quote, backslash, control character, < > & ' or
// U+2028/U+2029 unescaped, each escape one JSON knows), it is well-formed
// UTF-8, and for well-formed input it reads back as the input. The sizes each
// function promises are exactly what it writes, and the text is read no
// further than its end.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "frame/decode.h"
#include "frame/escape.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using voq::DecodeKind;
using voq::EscapeKind;

std::string Escaped(EscapeKind kind, std::string_view text) {
  std::string out(voq::EscapedSize(kind, text), '\0');
  FUZZ_CHECK(voq::WriteEscaped(kind, text, out.data()) == out.data() + out.size());
  return out;
}

std::string Decoded(DecodeKind kind, std::string_view text) {
  std::string out(voq::DecodedSize(text), '\0');
  FUZZ_CHECK(voq::WriteDecoded(kind, text, out.data()) == out.data() + out.size());
  return out;
}

// Percent-decoding read the plainest way, by the C library's conversion.
std::string DecodeModel(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The code point of the well-formed UTF-8 sequence at text[*at], read by
// its bit pattern and then judged by its value, as RFC 3629 states the rule;
// -1 for an ill-formed one. *at moves past a well-formed sequence.
long CodePointAt(const std::string& text, size_t* at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(*at);
  size_t length;
  long value;
  if (lead < 0x80) { length = 1; value = lead; }
  else if ((lead & 0xE0) == 0xC0) { length = 2; value = lead & 0x1F; }
  else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0F; }
  else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07; }
  else return -1;
  if (*at + length > text.size()) return -1;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) return -1;
    value = value << 6 | (byte(*at + i) & 0x3F);
  }
  static constexpr long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return -1;
  *at += length;
  return value;
}

bool WellFormed(const std::string& text) {
  for (size_t at = 0; at < text.size();)
    if (CodePointAt(text, &at) < 0) return false;
  return true;
}

void AppendUtf8(long c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Reads kind J's output as a JSON reader would, checking that only the
// allowed characters stand unescaped; returns the string it holds.
std::string ReadJson(const std::string& json) {
  std::string text;
  for (size_t at = 0; at < json.size();) {
    char c = json[at];
    if (c != '\\') {
      size_t start = at;
      long code = CodePointAt(json, &at);
      FUZZ_CHECK(code >= 0x20 && code != 0x2028 && code != 0x2029);
      FUZZ_CHECK(std::string("\"\\<>&'").find(static_cast<char>(code)) == std::string::npos || code > 0x7F);
      text.append(json, start, at - start);
      continue;
    }
    FUZZ_CHECK(at + 1 < json.size());
    char e = json[at + 1];
    const std::string shorts = "\"\\bfnrt", meant = "\"\\\b\f\n\r\t";
    if (size_t k = shorts.find(e); k != std::string::npos && e != '\0') {
      text += meant[k];
      at += 2;
      continue;
    }
    FUZZ_CHECK(e == 'u' && at + 6 <= json.size());
    std::string hex = json.substr(at + 2, 4);
    FUZZ_CHECK(hex.find_first_not_of("0123456789abcdef") == std::string::npos);
    long code = std::strtol(hex.c_str(), nullptr, 16);
    // The escapes written: the controls without a short form, the four for
    // HTML, the two line ends of old JavaScript and the replacement.
    FUZZ_CHECK((code < 0x20 && meant.find(static_cast<char>(code)) == std::string::npos) ||
               std::string("<>&'").find(static_cast<char>(code)) != std::string::npos || code == 0x2028 ||
               code == 0x2029 || code == 0xFFFD);
    AppendUtf8(code, &text);
    at += 6;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text in a block of exactly its size, so that a read past its end is
  // a finding under the sanitizers.
  std::unique_ptr<char[]> block(new char[size]);
  if (size != 0) std::memcpy(block.get(), data, size);
  std::string_view view(block.get(), size);
  std::string text(view);

  std::string url = Decoded(DecodeKind::kUrl, view);
  FUZZ_CHECK(url == DecodeModel(text));
  std::string plus_as_space = text;
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  FUZZ_CHECK(Decoded(DecodeKind::kForm, view) == DecodeModel(plus_as_space));
  std::string escaped = Escaped(EscapeKind::kUrl, view);
  FUZZ_CHECK(Decoded(DecodeKind::kUrl, escaped) == text);
  FUZZ_CHECK(Decoded(DecodeKind::kForm, escaped) == text);

  std::string json = Escaped(EscapeKind::kJson, view);
  FUZZ_CHECK(WellFormed(json));
  std::string read = ReadJson(json);
  if (WellFormed(text)) FUZZ_CHECK(read == text);
  else FUZZ_CHECK(read.find("\xEF\xBF\xBD") != std::string::npos);
  return 0;
}
