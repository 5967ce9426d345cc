// Text made safe for the place it goes: HTML text, a URL component, one
// quoted value of VOQUtils's option string, or the inside of a JSON string. Used by VOQEscape and by the
// escaped marker "<&:name>" of page text.
#pragma once

#include <cstddef>
#include <string_view>

namespace voq {

enum class EscapeKind : char {
  kHtml = 'H',    // & < > " ' as &amp; &lt; &gt; &quot; &#39;: safe in an element or a quoted attribute
  kUrl = 'U',     // every byte but A-Z a-z 0-9 - . _ ~ as %XX, upper-case hex
  kOption = 'O',  // in single quotes, each single quote doubled
  kJson = 'J',    // the inside of a JSON string, safe too in an HTML script block and a single-quoted attribute
};

// The kind a letter names, in any case; false for any other letter.
bool EscapeKindOf(char letter, EscapeKind* kind);

// The length of `text` escaped as `kind`: every byte counts, zero bytes too.
size_t EscapedSize(EscapeKind kind, std::string_view text);

// Writes `text` escaped as `kind` to `out`, which has room for
// EscapedSize(kind, text) bytes, and returns the end of what it wrote.
char* WriteEscaped(EscapeKind kind, std::string_view text, char* out);

}  // namespace voq
