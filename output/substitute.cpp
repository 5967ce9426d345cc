#include "output/substitute.h"

#include <cstring>

#include "frame/escape.h"

namespace voq::output {

namespace {

constexpr std::string_view kEscapedOpen = "&lt;&amp;";
constexpr std::string_view kEscapedClose = "&gt;";

// A marker whose name begins with this stands for the value escaped as HTML
// text: "<&:name>".
constexpr char kEscapedMarker = ':';

// The characters that begin a block's marker (output/template.h); none can
// begin a variable's name, so such a marker is always written back.
bool OpensBlock(char c) { return c == '*' || c == '+' || c == '-' || c == '|' || c == '/'; }

// Within a loop: rewrites the escaped form's name at `name_at` (colon
// skipped) to the row it reads. True, with the pass's number written and
// nothing left to fetch, for "<&row.#>".
bool ResolveInLoop(const LoopScope& scope, size_t name_at, size_t skip, Buffer& out, bool* numbered) {
  std::string_view row, rest;
  unsigned long pass = 0;
  *numbered = false;
  std::string_view upper(out.data() + name_at + skip, out.size() - name_at - skip);
  if (!scope.Resolve(upper, &row, &rest, &pass)) return true;
  if (rest == "#") {
    char digits[24];
    out.Truncate(name_at - kEscapedOpen.size());
    *numbered = true;
    return out.Append(FormatDecimal(static_cast<long long>(pass), digits));
  }
  // `rest` lies in `out` itself: it is kept aside before the row is written.
  char held[256];
  Buffer long_rest;
  std::string_view kept = rest;
  if (rest.size() <= sizeof held) {
    std::memcpy(held, rest.data(), rest.size());
    kept = std::string_view(held, rest.size());
  } else {
    if (!long_rest.Append(rest)) return false;
    kept = long_rest.view();
  }
  out.Truncate(name_at + skip);
  return out.Append(row) && out.Append(kept);
}

// Appends the value of the marker named `name` (escaped for "<&:name>"), or
// the marker escaped.
bool AppendMarker(VariablePool& pool, std::string_view name, Buffer& out, const LoopScope* scope,
                  bool* block_marker) {
  // The escaped form is written first: its upper-cased name is the name that
  // is fetched, so a name of any length is copied just once, and a marker
  // that cannot be fetched needs nothing more than its closing "&gt;".
  size_t mark = out.size();
  if (!out.Reserve(kEscapedOpen.size() + name.size() + kEscapedClose.size())) return false;
  out.AppendReserved(kEscapedOpen);
  size_t name_at = out.size();
  out.AppendReserved(name);
  UpperInPlace(out.data() + name_at, name.size());

  // A colon is no character of a variable name, so "<&:name>" could never be
  // fetched before it was given its meaning: no page that worked changes.
  bool escaped = !name.empty() && name[0] == kEscapedMarker;
  size_t skip = escaped ? 1 : 0;
  if (scope != nullptr) {
    bool numbered = false;
    if (!ResolveInLoop(*scope, name_at, skip, out, &numbered)) return false;
    if (numbered) return true;
  }
  FetchedValue value;
  if (pool.Fetch(std::string_view(out.data() + name_at + skip, out.size() - name_at - skip), &value) != 0) {
    if (!out.Reserve(kEscapedClose.size())) return false;
    out.AppendReserved(kEscapedClose);
    if (block_marker != nullptr && !name.empty() && OpensBlock(name[0])) *block_marker = true;
    return true;
  }
  out.Truncate(mark);
  std::string_view text = UpToNul(std::string_view(value.data, value.size));
  bool appended;
  if (escaped) {
    char* at = out.Extend(EscapedSize(EscapeKind::kHtml, text));
    appended = at != nullptr;
    if (appended) WriteEscaped(EscapeKind::kHtml, text, at);
  } else {
    appended = out.Append(text);
  }
  pool.Release(&value);
  return appended;
}

}  // namespace

bool SubstituteVariables(VariablePool& pool, std::string_view line, Buffer& out, const LoopScope* scope,
                         bool* block_marker) {
  out.Clear();
  // A fresh buffer starts at twice the line, which most lines never outgrow.
  if (out.capacity() == 0 && !out.Reserve(2 * line.size())) return false;

  // A marker opens with "<&". Page text is full of "<" but has few "&", so
  // the scan looks for the "&" and then at the character before it; starting
  // one past the text not yet appended keeps that "<" within it.
  size_t plain = 0;  // where the text not yet appended begins
  size_t amp = 1;
  while ((amp = line.find('&', amp)) != std::string_view::npos) {
    if (line[amp - 1] != '<') {
      ++amp;
      continue;
    }
    size_t open = amp - 1;
    size_t close = line.find('>', amp + 1);
    // Without a ">" after it no marker can follow: the rest is text.
    if (close == std::string_view::npos) break;
    if (!out.Append(line.substr(plain, open - plain))) return false;
    if (!AppendMarker(pool, line.substr(amp + 1, close - amp - 1), out, scope, block_marker)) return false;
    plain = close + 1;
    amp = plain + 1;
  }
  return out.Append(line.substr(plain));
}

}  // namespace voq::output
