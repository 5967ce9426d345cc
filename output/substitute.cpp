#include "output/substitute.h"

namespace voq::output {

namespace {

constexpr std::string_view kEscapedOpen = "&lt;&amp;";
constexpr std::string_view kEscapedClose = "&gt;";

// Appends the value of the marker named `name`, or the marker escaped.
bool AppendMarker(VariablePool& pool, std::string_view name, Buffer& out) {
  // The escaped form is written first: its upper-cased name is the name that
  // is fetched, so a name of any length is copied just once, and a marker
  // that cannot be fetched needs nothing more than its closing "&gt;".
  size_t mark = out.size();
  if (!out.Reserve(kEscapedOpen.size() + name.size() + kEscapedClose.size())) return false;
  out.AppendReserved(kEscapedOpen);
  size_t name_at = out.size();
  out.AppendReserved(name);
  UpperInPlace(out.data() + name_at, name.size());

  FetchedValue value;
  if (pool.Fetch(std::string_view(out.data() + name_at, name.size()), &value) != 0) {
    out.AppendReserved(kEscapedClose);
    return true;
  }
  out.Truncate(mark);
  bool appended = out.Append(UpToNul(std::string_view(value.data, value.size)));
  pool.Release(&value);
  return appended;
}

}  // namespace

bool SubstituteVariables(VariablePool& pool, std::string_view line, Buffer& out) {
  out.Clear();
  // A fresh buffer starts at twice the line, which most lines never outgrow.
  if (out.capacity() == 0 && !out.Reserve(2 * line.size())) return false;

  // No marker can begin past the last ">": from there on every "<" is text.
  size_t last_close = line.rfind('>');
  if (last_close == std::string_view::npos) return out.Append(line);

  size_t plain = 0;  // where the text not yet appended begins
  size_t open = 0;
  while ((open = line.find('<', open)) != std::string_view::npos) {
    size_t name = open + 2;
    if (name > last_close) break;
    if (line[open + 1] != '&') {
      ++open;  // a "<" of the text; it goes out with the text around it
      continue;
    }
    size_t close = line.find('>', name);
    if (!out.Append(line.substr(plain, open - plain))) return false;
    if (!AppendMarker(pool, line.substr(name, close - name), out)) return false;
    plain = open = close + 1;
  }
  return out.Append(line.substr(plain));
}

}  // namespace voq::output
