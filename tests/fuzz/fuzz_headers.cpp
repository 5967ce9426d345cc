// VOQUtils over any option string, in both modes, at any moment, under any of
// the servers' environments: the option values are stretches of the string
// (or of its values with their doubled quotes made one), an expiry is a real
// date or a refusal, the status takes the form chosen for the server, the -H
// lines and then the -COOKIE lines (each value encoded so that it decodes
// back) close the block in order, a call writes its whole block or nothing,
// and the string quoted as one value reads back as itself.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/escape.h"
#include "headers/cookie.h"
#include "headers/expiry.h"
#include "headers/functions.h"
#include "headers/options.h"
#include "headers/status.h"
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

// The environments a server gives a program, as far as the status form goes.
const char* const kSoftware[] = {nullptr, "Apache/2.4.62 (Debian)", "nginx/1.22.1", "lighttpd/1.4.69"};
const char* const kChosen[] = {nullptr, "cgi", "line", "other"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The package's percent rule: "%" and two hexadecimal digits give the byte.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("!#$%&'*+-.^_`|~", c) == nullptr) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // The first four bytes pick the moment (any time from 1970 to 2106), the
  // fifth the mode and the server's environment; the rest is the option
  // string, in a block of its own size so that reading past it shows.
  uint32_t seconds;
  std::memcpy(&seconds, data, 4);
  bool stem_mode = data[4] & 1;
  const char* software = kSoftware[(data[4] >> 1) & 3];
  const char* chosen = kChosen[(data[4] >> 3) & 3];
  bool nph = data[4] & 32;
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
  // as exactly that text, one value, with the options around it intact; so
  // does a -H line quoted so.
  {
    auto quoted = [](const std::string& value) {
      std::string out(voq::EscapedSize(voq::EscapeKind::kOption, value), ' ');
      voq::WriteEscaped(voq::EscapeKind::kOption, value, out.data());
      return out;
    };
    std::string line = "X-Test: " + text;
    std::string with_others = "-V -H " + quoted(line) + " -COOKIE n " + quoted(text) + " -EXT " + quoted(text) +
                              " -NOD -H " + quoted(text) + " -COOKIE m " + quoted(text) + " " + quoted(text);
    HeaderOptions round;
    FUZZ_CHECK(ParseHeaderOptions(with_others, &round).status == ParseOutcome::kParsed);
    FUZZ_CHECK(round.Value(voq::headers::kExtra) == text);
    for (size_t row = 0; row < voq::headers::kHeaderOptionCount; ++row)
      FUZZ_CHECK(round.Has(row) == (row == voq::headers::kExtra || row == voq::headers::kNoDate ||
                                    row == voq::headers::kVersion || row == voq::headers::kHeader ||
                                    row == voq::headers::kCookie));
    voq::headers::HeaderValues each(round);
    std::string_view value;
    FUZZ_CHECK(each.Next(&value) && value == line);
    FUZZ_CHECK(each.Next(&value) && value == text);
    FUZZ_CHECK(!each.Next(&value));
    voq::headers::CookieValues cookies(round);
    voq::headers::CookieOption cookie;
    FUZZ_CHECK(cookies.Next(&cookie) && cookie.name == "n" && cookie.value == text && cookie.attributes.empty());
    FUZZ_CHECK(cookies.Next(&cookie) && cookie.name == "m" && cookie.value == text && cookie.attributes == text);
    FUZZ_CHECK(!cookies.Next(&cookie));
    // The value's encoding reads back as the value.
    voq::Buffer encoded;
    if (voq::headers::AppendCookieValue(text, encoded)) FUZZ_CHECK(PercentDecode(encoded.view()) == text);
  }

  voq::testing::fake_now = seconds;
  voq::testing::Harness h;
  h.env.vars["SERVER_PROTOCOL"] = "HTTP/1.1";
  if (software != nullptr) h.env.vars["SERVER_SOFTWARE"] = software;
  if (chosen != nullptr) h.env.vars["VOQ_STATUS"] = chosen;
  if (nph) h.env.vars["SCRIPT_NAME"] = "/cgi/nph-page.rexx";
  voq::headers::StatusForm form = voq::headers::ChooseStatusForm(h.env);
  h.pool.Set("VOQ_HDR.9", "old");
  std::vector<voq::testing::Harness::Arg> args = {text};
  if (stem_mode) args.push_back("=");
  std::string result = h.Run(voq::headers::VoqUtils, args);
  FUZZ_CHECK(result == "0" || result == "8" || result == "12");
  // A zero byte with more after it never lets part of the options succeed.
  size_t nul = text.find('\0');
  if (nul != std::string::npos && text.find_first_not_of('\0', nul) != std::string::npos)
    FUZZ_CHECK(result == "8" && h.Msgi() == "VOQUTI022E");
  const std::string& out = h.out.text();
  if (stem_mode) {
    FUZZ_CHECK(out.empty());
    // The stem was dropped first: an element 9 is this call's own, of a
    // block of at least nine lines (counted in decimal, not compared as text).
    FUZZ_CHECK(!h.pool.Has("VOQ_HDR.9") || std::stoi(h.pool.Get("VOQ_HDR.0").value_or("0")) >= 9);
  }
  if (result != "0") FUZZ_CHECK(out.empty() && (!stem_mode || h.pool.WithPrefix("VOQ_HDR.").empty()));

  // The block as lines, from standard output or from the stem.
  std::vector<std::string> lines;
  if (stem_mode && h.pool.Has("VOQ_HDR.0")) {
    int n = std::stoi(*h.pool.Get("VOQ_HDR.0"));
    for (int i = 1; i <= n; ++i) lines.push_back(h.pool.Get("VOQ_HDR." + std::to_string(i)).value_or(""));
  } else {
    lines = Lines(out);
  }
  // VOQUtils reads its option string up to the first zero byte.
  {
    HeaderOptions read;
    ParseHeaderOptions(voq::UpToNul(text), &read);
    if (result == "0" && !lines.empty()) {
      // The status in the chosen form, first.
      bool status = read.Has(voq::headers::kVersion) &&
                    (form == voq::headers::StatusForm::kLine || read.Has(voq::headers::kStatus));
      if (status) {
        FUZZ_CHECK(lines[0].rfind(form == voq::headers::StatusForm::kCgi ? "Status: " : "HTTP/1.1", 0) == 0);
      } else {
        FUZZ_CHECK(lines[0].rfind("Status:", 0) != 0 && lines[0].rfind("HTTP/1.1", 0) != 0);
      }
      // The -H values, each a whole "token: value" line, in the order given,
      // then a Set-Cookie line for each -COOKIE, close the block before its
      // empty line.
      std::vector<std::string> given;
      voq::headers::HeaderValues values(read);
      for (std::string_view value; values.Next(&value);) given.emplace_back(value);
      FUZZ_CHECK(given.size() == read.header_count);
      size_t tail = (read.Has(voq::headers::kNoEl) ? 0 : 1) + read.cookie_count;
      FUZZ_CHECK(lines.size() >= given.size() + tail);
      if (!read.Has(voq::headers::kNoEl)) FUZZ_CHECK(lines.back().empty());
      for (size_t i = 0; i < given.size(); ++i) {
        const std::string& line = lines[lines.size() - tail - given.size() + i];
        FUZZ_CHECK(line == given[i]);
        FUZZ_CHECK(IsToken(std::string_view(line).substr(0, line.find(':'))) && line.find(':') != std::string::npos);
      }
      voq::headers::CookieValues cookies(read);
      voq::headers::CookieOption cookie;
      for (size_t i = lines.size() - tail; cookies.Next(&cookie); ++i) {
        std::string start = "Set-Cookie: " + std::string(cookie.name) + "=";
        FUZZ_CHECK(lines[i].rfind(start, 0) == 0);
        std::string_view rest = std::string_view(lines[i]).substr(start.size());
        FUZZ_CHECK(PercentDecode(rest.substr(0, rest.find(';'))) == cookie.value);
      }
    }
  }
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
