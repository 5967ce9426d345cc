// Microbenchmarks of the package's hot paths, on the benchmark's workloads.
//
//   voq_micro WORKLOADS [benchmark options]
//
// WORKLOADS is the directory that bench/make-workloads wrote: its POST body
// and its two page templates are the inputs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame/buffer.h"
#include "frame/site_config.h"
#include "headers/functions.h"
#include "input/form_decode.h"
#include "input/functions.h"
#include "output/substitute.h"
#include "state/functions.h"
#include "tests/fakes/fake_host.h"

namespace {

using voq::testing::Harness;

std::string workloads;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string& Body() {
  static const std::string body = ReadFile(workloads + "/body.txt");
  return body;
}

// A page's lines without their line ends, as the page reader hands them on.
std::vector<std::string> PageLines(const std::string& name) {
  std::istringstream page(ReadFile(workloads + "/site/" + name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(page, line);) lines.push_back(line);
  return lines;
}

// The harness of the typical request after VOQParse: the form's variables,
// the title and the hit count, as the page's markers find them.
void PrepareRequest(Harness& h) {
  h.env.vars["REQUEST_METHOD"] = "POST";
  h.env.vars["CONTENT_LENGTH"] = std::to_string(Body().size());
  h.in.data = Body();
  h.Run([](voq::Call& c) { voq::input::VoqParse(c, voq::SiteConfig()); });
  h.pool.Set("TITLE", "Thank you for your answers");
  h.pool.Set("HITS", "42");
}

// A pool that answers from a fixed table without copying, so that what is
// measured is the substitution itself rather than the fake's bookkeeping.
class TablePool final : public voq::VariablePool {
 public:
  explicit TablePool(const std::map<std::string, std::string>& vars) : vars_(vars.begin(), vars.end()) {}
  unsigned long Send(voq::VarRequest*, size_t) override { return 0; }
  unsigned long Fetch(std::string_view name, voq::FetchedValue* out) override {
    *out = voq::FetchedValue();
    auto it = vars_.find(name);
    if (it == vars_.end()) return voq::kVarNew;
    out->data = it->second.data();
    out->size = it->second.size();
    return 0;
  }
  void Release(voq::FetchedValue* value) override { *value = voq::FetchedValue(); }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

void DecodeFormData(benchmark::State& state) {
  const std::string& body = Body();
  char data[voq::input::kMaxFormData + 2];
  for (auto _ : state) {
    std::memcpy(data, body.data(), body.size() + 1);
    voq::input::FormItem* items = nullptr;
    int count = voq::input::DecodeFormData(data, &items);
    benchmark::DoNotOptimize(items);
    voq::input::ReleaseFormItems(items, count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(DecodeFormData);

// One whole page, line by line with one buffer, as VOQOut renders it.
template <typename Pool>
void RenderPage(benchmark::State& state, Pool& pool, const std::vector<std::string>& lines) {
  size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size() + 1;
  for (auto _ : state) {
    voq::Buffer out;
    for (const std::string& line : lines) {
      if (!voq::output::SubstituteVariables(pool, line, out)) state.SkipWithError("out of memory");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

void SubstituteFakePool(benchmark::State& state, const char* page) {
  Harness h;
  PrepareRequest(h);
  RenderPage(state, h.pool, PageLines(page));
}
BENCHMARK_CAPTURE(SubstituteFakePool, typical, "TYPICAL.HTML");
BENCHMARK_CAPTURE(SubstituteFakePool, large, "LARGE.HTML");

void SubstituteTablePool(benchmark::State& state, const char* page) {
  Harness h;
  PrepareRequest(h);
  TablePool pool(h.pool.vars);
  RenderPage(state, pool, PageLines(page));
}
BENCHMARK_CAPTURE(SubstituteTablePool, typical, "TYPICAL.HTML");
BENCHMARK_CAPTURE(SubstituteTablePool, large, "LARGE.HTML");

// The typical request's header block, EXPIRES computed, to standard output;
// a harness of its own for each call, as each request has its own process.
void HeaderBlock(benchmark::State& state) {
  const Harness::Arg options = std::string("-CT text/html -EXP '1 hour'");
  voq::testing::fake_now = voq::testing::Utc(2025, 1, 31, 12);
  for (auto _ : state) {
    Harness h;
    h.env.vars["SERVER_SOFTWARE"] = "lighttpd/1.4.69";
    benchmark::DoNotOptimize(h.Run(voq::headers::VoqUtils, {options}));
  }
}
BENCHMARK(HeaderBlock);

// One hit as the first VOQCount call of a process makes it: the counters file
// is read, the counter incremented and the table saved, on the real disk.
void CounterHit(benchmark::State& state) {
  char dir[] = "/tmp/voq-micro.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no scratch directory");
    return;
  }
  std::string drive = dir;
  {
    std::string table(64 * 72, '\0');
    std::memcpy(&table[4], "HITS", 4);
    std::string voq = drive + "/VOQ";
    mkdir(voq.c_str(), 0755);
    std::ofstream(voq + "/COUNTERS", std::ios::binary) << table;
  }
  Harness h;
  h.env.vars["VOQ_DRIVE"] = drive;
  voq::testing::ScopedSite site;
  voq::LoadSiteConfig(site, h.env, h.out);
  auto counters = std::make_unique<voq::state::CounterState>();
  const Harness::Arg name = std::string("HITS");
  for (auto _ : state) {
    *counters = voq::state::CounterState();
    Harness call;
    benchmark::DoNotOptimize(call.Run([&](voq::Call& c) { voq::state::VoqCount(c, site, *counters); }, {name}));
  }
  std::string remove = "rm -rf " + drive;
  if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "left behind: %s\n", dir);
}
BENCHMARK(CounterHit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s WORKLOADS [benchmark options]\n", argv[0]);
    return 2;
  }
  workloads = argv[1];
  argv[1] = argv[0];
  ++argv;
  --argc;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
