// VOQUtils over any option string, in both modes, at any moment: the option
// values are stretches of the string (or of its undoubled values), an expiry
// is a real date or a refusal, a call writes its whole block or nothing, and
// the string quoted as one value reads back as itself.
#include <cstdint>
#include <cstring>
#include <string>

#include "frame/escape.h"
#include "headers/expiry.h"
#include "headers/functions.h"
#include "headers/options.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fuzz/fuzz_check.h"

using voq::headers::ComputeExpiry;
using voq::headers::Expiry;
using voq::headers::HeaderOptions;
using voq::headers::ParseHeaderOptions;
using voq::headers::ParseOutcome;

namespace {

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // The first four bytes pick the moment (any time from 1970 to 2106), the
  // fifth the mode; the rest is the option string, in a block of its own size
  // so that reading past it shows.
  uint32_t seconds;
  std::memcpy(&seconds, data, 4);
  bool stem_mode = data[4] & 1;
  std::string text(reinterpret_cast<const char*>(data + 5), size - 5);
  long before = voq::allocation_faults().outstanding;

  {
    HeaderOptions options;
    ParseOutcome parsed = ParseHeaderOptions(text, &options);
    for (size_t row = 0; row < voq::headers::kHeaderOptionCount; ++row) {
      // A value is a stretch of the string, or, with its quotes undoubled, of
      // the options' own store, which is never longer than the string.
      FUZZ_CHECK(Inside(options.Value(row), text) || Inside(options.Value(row), options.undoubled.view()));
      if (!options.Has(row)) FUZZ_CHECK(options.Value(row).empty());
  }
  FUZZ_CHECK(options.undoubled.size() <= text.size());
  FUZZ_CHECK(parsed.status != ParseOutcome::kNoMemory);
  if (parsed.status == ParseOutcome::kUnknownOption) {
    FUZZ_CHECK(parsed.word_size >= 1 && parsed.word_size <= 2 && parsed.word[0] == '-');
  }
  if (parsed.status == ParseOutcome::kParsed && options.Has(voq::headers::kExpires)) {
    std::string_view value = options.Value(voq::headers::kExpires);
    Expiry expiry = ComputeExpiry(value, seconds);
    FUZZ_CHECK(Inside(expiry.word, value));
    if (expiry.status == Expiry::kOk) {
      FUZZ_CHECK(expiry.moment >= static_cast<long long>(seconds));
      voq::headers::CalendarTime t = voq::headers::BreakDownUtc(expiry.moment);
      FUZZ_CHECK(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.weekday >= 0 && t.weekday <= 6);
      FUZZ_CHECK(t.year <= voq::headers::kLatestYear);
    }
  }

  }

  // Any text quoted as VOQEscape quotes it for an option string comes back
  // as exactly that text, one value, with the options after it intact.
  {
    std::string quoted(voq::EscapedSize(voq::EscapeKind::kOption, text), ' ');
    voq::WriteEscaped(voq::EscapeKind::kOption, text, quoted.data());
    std::string with_others = "-V -EXT " + quoted + " -NOD";
    HeaderOptions round;
    FUZZ_CHECK(ParseHeaderOptions(with_others, &round).status == ParseOutcome::kParsed);
    FUZZ_CHECK(round.Value(voq::headers::kExtra) == text);
    FUZZ_CHECK(round.Has(voq::headers::kNoDate) && round.Has(voq::headers::kVersion));
    for (size_t row = 0; row < voq::headers::kHeaderOptionCount; ++row)
      FUZZ_CHECK(round.Has(row) == (row == voq::headers::kExtra || row == voq::headers::kNoDate || row == voq::headers::kVersion));
  }

  voq::testing::fake_now = seconds;
  voq::testing::Harness h;
  h.pool.Set("VOQ_HDR.9", "old");
  std::vector<voq::testing::Harness::Arg> args = {text};
  if (stem_mode) args.push_back("=");
  std::string result = h.Run(voq::headers::VoqUtils, args);
  FUZZ_CHECK(result == "0" || result == "8" || result == "12");
  const std::string& out = h.out.text();
  if (stem_mode) {
    FUZZ_CHECK(out.empty());
    // The stem was dropped first: an element 9 is this call's own, of a
    // block of at least nine lines (counted in decimal, not compared as text).
    FUZZ_CHECK(!h.pool.Has("VOQ_HDR.9") || std::stoi(h.pool.Get("VOQ_HDR.0").value_or("0")) >= 9);
  }
  if (result != "0") FUZZ_CHECK(out.empty() && (!stem_mode || h.pool.WithPrefix("VOQ_HDR.").empty()));
  if (!out.empty()) {
    // A whole block: lines end with line feeds, the Server and MIME lines are
    // always there, and no value added a line of its own.
    FUZZ_CHECK(out.back() == '\n');
    FUZZ_CHECK(out.find("\nMIME-Version: 1.0\n") != std::string::npos || out.rfind("MIME-Version: 1.0\n", 0) == 0);
    FUZZ_CHECK(out.find('\r') == std::string::npos);
  }
  FUZZ_CHECK(h.out.flushes == 1);
  FUZZ_CHECK(voq::allocation_faults().outstanding == before);
  return 0;
}
