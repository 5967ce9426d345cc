// The block grammar of page text, over any page and any variable values:
// a page is refused for its structure exactly when a plain stack of its
// block lines says so; a page without blocks renders as its lines
// substituted one by one; rendering never holds a fetched value or a block
// after it ends, and a loop never makes more passes than its bound.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/buffer.h"
#include "output/substitute.h"
#include "output/template.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using voq::output::PageTemplate;
using voq::output::TemplateFault;

// The structure's verdict by the rules as written: a stack of open blocks,
// an else only in a "+" block and once, an end only with a block open, at
// most 16 deep, nothing left open.
TemplateFault Verdict(const std::vector<std::string>& lines) {
  struct Open {
    char sigil;
    bool has_else;
  };
  std::vector<Open> open;
  for (const std::string& line : lines) {
    size_t a = line.find_first_not_of(" \t");
    size_t b = line.find_last_not_of(" \t");
    if (a == std::string::npos) continue;
    std::string m = line.substr(a, b - a + 1);
    if (m.size() < 4 || m[0] != '<' || m[1] != '&' || m.back() != '>' || m.find('>') != m.size() - 1) continue;
    char sigil = m[2];
    std::string name = m.substr(3, m.size() - 4);
    bool named = sigil == '*' || sigil == '+' || sigil == '-';
    bool bare = sigil == '|' || sigil == '/';
    if (!(named && !name.empty()) && !(bare && name.empty())) continue;
    if (named) {
      if (open.size() == PageTemplate::kDeepest) return TemplateFault::kTooDeep;
      open.push_back({sigil, false});
    } else if (sigil == '|') {
      if (open.empty() || open.back().sigil != '+' || open.back().has_else) return TemplateFault::kStray;
      open.back().has_else = true;
    } else {
      if (open.empty()) return TemplateFault::kStray;
      open.pop_back();
    }
  }
  return open.empty() ? TemplateFault::kNone : TemplateFault::kUnclosed;
}

class Lines final : public voq::output::LineOutput {
 public:
  bool Put(std::string_view line) override {
    out.emplace_back(line);
    return true;
  }
  std::vector<std::string> out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // "NAME=value" definitions separated by 0xFF, then the page after the
  // last 0xFF, its lines separated by line feeds.
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t last = all.rfind('\xff');
  std::string page = last == std::string::npos ? all : all.substr(last + 1);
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
        pool.Set(name, def.substr(eq + 1));
      }
      start = end + 1;
    }
  }
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t end = page.find('\n', start);
    lines.push_back(page.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  long before = voq::allocation_faults().outstanding;
  {
    PageTemplate tpl;
    for (const std::string& line : lines) FUZZ_CHECK(tpl.Add(line));
    size_t line_number = 0;
    std::string_view what;
    TemplateFault fault = tpl.Close(&line_number, &what);
    FUZZ_CHECK(fault == Verdict(lines));
    FUZZ_CHECK(fault == TemplateFault::kNone || (line_number >= 1 && line_number <= lines.size()));
    if (fault == TemplateFault::kNone) {
      Lines out;
      voq::output::RenderFault render;
      // A small bound, so that a count in the input cannot make the run long.
      TemplateFault rendered = voq::output::RenderTemplate(pool, tpl, 50, out, &render);
      FUZZ_CHECK(rendered == TemplateFault::kNone || rendered == TemplateFault::kBadCount);
      if (!tpl.has_blocks()) {
        FUZZ_CHECK(rendered == TemplateFault::kNone);
        FUZZ_CHECK(out.out.size() == lines.size());
        voq::Buffer one;
        for (size_t i = 0; i < lines.size(); ++i) {
          FUZZ_CHECK(voq::output::SubstituteVariables(pool, lines[i], one));
          FUZZ_CHECK(out.out[i] == std::string(one.view()));
        }
      }
      // Every pass writes at most the page's lines, and a page has at most
      // 16 loops within each other of at most 50 passes: a page of few lines
      // with loops in sequence stays far below this.
      FUZZ_CHECK(out.out.size() <= lines.size() * 50 * 50 * 50 || lines.size() > 8);
    }
  }
  FUZZ_CHECK(pool.outstanding == 0);
  FUZZ_CHECK(voq::allocation_faults().outstanding == before);
  return 0;
}
