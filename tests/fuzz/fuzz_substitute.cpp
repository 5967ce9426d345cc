// Marker substitution of any page line with any variable values: the result
// is what a plain reading of the marker rules gives, every fetched value is
// released, and the buffer holds exactly the result.
#include <cstdint>
#include <string>

#include "frame/buffer.h"
#include "output/substitute.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// HTML text, the plainest way: five characters as their entities.
std::string Html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The marker rules, read the simplest way: "<&name>" the value as it is,
// "<&:name>" the value of the same variable as HTML text.
std::string Expected(const std::string& line, voq::testing::FakePool& pool) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    size_t close = line[i] == '<' && i + 1 < line.size() && line[i + 1] == '&' ? line.find('>', i + 2) : std::string::npos;
    if (close == std::string::npos) {
      out += line[i++];
      continue;
    }
    std::string name = line.substr(i + 2, close - i - 2);
    for (char& c : name) c = voq::UpperAscii(c);
    bool escaped = !name.empty() && name[0] == ':';
    voq::FetchedValue value;
    if (pool.Fetch(escaped ? name.substr(1) : name, &value) == 0) {
      std::string_view text = voq::UpToNul(std::string_view(value.data, value.size));
      out += escaped ? Html(text) : std::string(text);
      pool.Release(&value);
    } else {
      out += "&lt;&amp;" + name + "&gt;";
    }
    i = close + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is "NAME=value" definitions separated by 0xFF, then the line
  // after the last 0xFF.
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t last = all.rfind('\xff');
  std::string line = last == std::string::npos ? all : all.substr(last + 1);
  voq::testing::FakePool pool;
  if (last != std::string::npos) {
    size_t start = 0;
    while (start < last) {
      size_t end = all.find('\xff', start);
      std::string def = all.substr(start, end - start);
      size_t eq = def.find('=');
      if (eq != std::string::npos && eq > 0) {
        std::string name = def.substr(0, eq);
        for (char& c : name) c = voq::UpperAscii(c);
        if (name.find(' ') == std::string::npos && name.find('>') == std::string::npos) pool.Set(name, def.substr(eq + 1));
      }
      start = end + 1;
    }
  }
  long before = voq::allocation_faults().outstanding;
  {
    voq::Buffer out;
    FUZZ_CHECK(voq::output::SubstituteVariables(pool, line, out));
    FUZZ_CHECK(std::string(out.view()) == Expected(line, pool));
    FUZZ_CHECK(out.c_str()[out.size()] == '\0');
    // The buffer is reused for the next line.
    FUZZ_CHECK(voq::output::SubstituteVariables(pool, line, out));
    FUZZ_CHECK(std::string(out.view()) == Expected(line, pool));
  }
  FUZZ_CHECK(pool.outstanding == 0);
  FUZZ_CHECK(voq::allocation_faults().outstanding == before);
  return 0;
}
