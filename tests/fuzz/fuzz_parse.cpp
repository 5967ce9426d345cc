// VOQParse over any request: any environment, option text, stem, argument
// count and body, with any one allocation failing. The call ends with the
// message its first failing step calls for, or sets the numbered list and
// the fields under its stem and nothing outside it; it reads exactly the
// body the request announces (up to its bound), changes the environment only as
// -I says, writes nothing to standard output and leaks nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/messages.h"
#include "frame/stem.h"
#include "input/functions.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fuzz/form_model.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using voq::testing::Harness;

// A copy of every request the call sends, taken before the interpreter sees
// it: the package frees its batches as soon as they are sent.
struct SentRequest {
  std::string name;
  std::string value;
  voq::VarCode code;
};

class RecordingPool final : public voq::VariablePool {
 public:
  explicit RecordingPool(voq::testing::FakePool& inner) : inner_(inner) {}
  unsigned long Send(voq::VarRequest* requests, size_t count) override {
    std::vector<SentRequest>& batch = sends.emplace_back();
    for (size_t i = 0; i < count; ++i)
      batch.push_back({std::string(requests[i].name), std::string(requests[i].value), requests[i].code});
    return inner_.Send(requests, count);
  }
  unsigned long Fetch(std::string_view name, voq::FetchedValue* out) override { return inner_.Fetch(name, out); }
  void Release(voq::FetchedValue* value) override { inner_.Release(value); }

  std::vector<std::vector<SentRequest>> sends;

 private:
  voq::testing::FakePool& inner_;
};

// The input, taken apart: three bytes of switches, then the option text, the
// stem, QUERY_STRING, CONTENT_LENGTH and REQUEST_METHOD separated by 0xFF
// bytes, with a switch HTTP_COOKIE after them too, and the body after the
// last 0xFF. Switches choose the site's bounds on elements and on the cookie
// header, small ones among them.
struct Request {
  size_t argc = 0;
  bool options_omitted = false, stem_omitted = false, marker_set = false;
  std::optional<std::string> method, query, content_length, cookie;
  voq::SiteConfig site;
  std::string options, stem, body;
  long fail_at = 0;
  bool fail_after = false;
};

std::string Cut(const std::string& text) { return text.substr(0, text.find('\0')); }

Request Take(const uint8_t* data, size_t size) {
  Request r;
  r.argc = data[0] & 3;
  r.options_omitted = data[0] & 4;
  r.stem_omitted = data[0] & 8;
  r.marker_set = data[0] & 16;
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  bool with_cookie = data[1] & 32;
  const size_t wanted = with_cookie ? 6 : 5;
  std::vector<std::string> sections;
  size_t start = 0;
  while (sections.size() < wanted) {
    size_t end = rest.find('\xff', start);
    if (end == std::string::npos) {
      sections.push_back(rest.substr(start));
      start = rest.size();
      break;
    }
    sections.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  sections.resize(wanted);
  r.body = start < rest.size() ? rest.substr(start) : std::string();
  r.options = sections[0];
  r.stem = sections[1];
  switch ((data[0] >> 5) & 3) {
    case 0: break;
    case 1: r.method = "GET"; break;
    case 2: r.method = "POST"; break;
    case 3: r.method = Cut(sections[4]); break;
  }
  if (data[1] & 1) r.query = Cut(sections[2]);
  if (data[1] & 2) r.content_length = Cut(sections[3]);
  if (with_cookie) r.cookie = Cut(sections[5]);
  if (unsigned bound = (data[1] >> 2) & 7; bound != 0) r.site.max_fields = bound - 1;
  if (data[1] & 64) r.site.max_cookie_data = 8;
  r.fail_at = data[2] & 0x7F;
  r.fail_after = data[2] & 0x80;
  return r;
}

struct Options {
  bool fields = true, list = true, publish = false, cookies = false, raw = false, utf8 = false, query = false;
  bool refused = false;
};

// The option rules: only a call with one argument reads options.
Options ReadOptions(const Request& r) {
  Options o;
  if (r.argc != 1) return o;
  o.fields = o.list = false;
  std::string text = r.options_omitted ? std::string() : Cut(r.options);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-') continue;
    char c = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == 'F' || c == 'f') o.fields = true;
    else if (c == 'K' || c == 'k') o.list = true;
    else if (c == 'I' || c == 'i') o.publish = true;
    else if (c == 'C' || c == 'c') o.cookies = true;
    else if (c == 'R' || c == 'r') o.raw = true;
    else if (c == 'U' || c == 'u') o.utf8 = true;
    else if (c == 'Q' || c == 'q') o.query = true;
    else o.refused = true;
    if (o.refused) break;
    ++i;
  }
  return o;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsMessageVariable(const std::string& name) {
  return name == "VOQ_MSGI" || name == "VOQ_RETC" || name == "VOQ_MTXT" || name == "VOQ_HTTP";
}

// The status a call's message asks for: empty for message 6, which leaves
// VOQ_HTTP alone.
std::string StatusOf(const std::string& msgi) {
  if (msgi == "VOQPAR006W") return "";
  if (msgi.empty() || msgi == "VOQPAR057W") return "200";
  if (msgi == "VOQPAR060E") return "400";
  if (msgi == "VOQQME020E") return "411";
  if (msgi == "VOQUTI021E" || msgi == "VOQPAR055E") return "413";
  return "500";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Request r = Take(data, size);

  Harness h;
  h.pool.Set("VOQ_MSGI", "before");
  h.pool.Set("VOQ_RETC", "before");
  if (r.marker_set) h.pool.Set("VOQ.0", "1");
  h.pool.Set("OTHER.1", "kept");
  if (r.method) h.env.vars["REQUEST_METHOD"] = *r.method;
  if (r.query) h.env.vars["QUERY_STRING"] = *r.query;
  if (r.content_length) h.env.vars["CONTENT_LENGTH"] = *r.content_length;
  if (r.cookie) h.env.vars["HTTP_COOKIE"] = *r.cookie;
  h.in.data = r.body;
  const std::map<std::string, std::string> env_before = h.env.vars;
  const std::map<std::string, std::string> vars_before = h.pool.vars;

  std::vector<Harness::Arg> args;
  if (r.argc >= 1) args.push_back(r.options_omitted ? Harness::Arg() : Harness::Arg(r.options));
  if (r.argc >= 2) args.push_back(r.stem_omitted ? Harness::Arg() : Harness::Arg(r.stem));
  if (r.argc >= 3) args.push_back("x");

  // The stem the call must use, by the stem rule itself.
  std::string stem = "VOQ.";
  bool stem_refused = false;
  if (r.argc == 2) {
    voq::testing::FakePool scratch;
    voq::StemName checked;
    std::string given = r.stem_omitted ? std::string() : r.stem;
    stem_refused = !voq::CheckStemName(scratch, given, 15, "VOQ.", &checked);
    if (!stem_refused) stem = std::string(checked.view());
  }

  // The message that the first failing step sets, if any; and the data.
  Options options = ReadOptions(r);
  std::string expected;  // empty: the call gets as far as decoding
  std::string request_data;
  size_t body_read = 0;
  bool raw_body_taken = false;  // -R has taken memory for the body before it reads the query string
  bool is_get = r.method && *r.method == "GET";
  if (options.refused) {
    expected = "VOQPAR019E";
  } else if (r.marker_set) {
    expected = "VOQPAR006W";
  } else if (stem_refused) {
    expected = r.stem_omitted || r.stem.size() <= 15 ? "VOQVOQ041E" : "VOQVOQ040E";
  } else if (!r.method) {
    expected = "VOQPAR008S";
  } else if (is_get) {
    if (!r.query) expected = "VOQPAR007S";
    else if (r.query->size() > 4096) expected = "VOQUTI021E";
    else if (!voq::fuzz::FormWithinFields(*r.query, r.site.max_fields)) expected = "VOQPAR055E";
    else request_data = *r.query;
  } else if (options.raw) {
    // -R: the body whole into VOQ_BODY, the form from the query string.
    if (!r.content_length) {
      expected = "VOQQME020E";
    } else {
      long long length = std::strtoll(r.content_length->c_str(), nullptr, 10);
      size_t announced = length <= 0 ? 0 : std::min<unsigned long long>(length, size_t{16} << 20);
      body_read = std::min(announced, r.body.size());
      raw_body_taken = length >= 0 && length <= 4096;
      if (!raw_body_taken) expected = "VOQUTI021E";
      else if (r.query && r.query->size() > 4096) expected = "VOQUTI021E";
      else if (!voq::fuzz::FormWithinFields(r.query ? *r.query : "", r.site.max_fields)) expected = "VOQPAR055E";
      else request_data = r.query ? *r.query : std::string();
    }
  } else {
    if (!r.content_length) {
      expected = "VOQQME020E";
    } else {
      // A whole number; the announced body is read whole (up to 16 MB)
      // whether it is refused or taken, and decoded up to its first line feed.
      long long length = std::strtoll(r.content_length->c_str(), nullptr, 10);
      size_t announced = length <= 0 ? 0 : std::min<unsigned long long>(length, size_t{16} << 20);
      body_read = std::min(announced, r.body.size());
      if (length < 0 || length > 4096) {
        expected = "VOQUTI021E";
      } else {
        size_t line_feed = r.body.find('\n');
        size_t first_line = line_feed == std::string::npos ? SIZE_MAX : line_feed + 1;
        request_data = Cut(r.body.substr(0, std::min(body_read, first_line)));
        if (!voq::fuzz::FormWithinFields(request_data, r.site.max_fields)) {
          expected = "VOQPAR055E";
          request_data.clear();
        }
      }
    }
  }

  // -U: a request that gets as far as decoding is refused when a name or a
  // value, as decoded and cut at a zero byte, or a cookie that is kept, is not
  // well-formed UTF-8; the form is checked before the cookies.
  std::string header = r.cookie.value_or("");
  bool cookies_within = !voq::fuzz::CookiesLeftOut(header, r.site.max_cookie_data, r.site.max_fields);
  if (options.utf8 && expected.empty()) {
    bool well_formed = true;
    for (const voq::fuzz::FormElement& e : voq::fuzz::FormModel(request_data))
      well_formed = well_formed && voq::fuzz::WellFormedUtf8Model(e.name) &&
                    voq::fuzz::WellFormedUtf8Model(e.value.substr(0, e.value.find('\0')));
    if (options.cookies && cookies_within)
      for (const auto& [name, value] : voq::fuzz::CookieModel(header))
        well_formed = well_formed && voq::fuzz::WellFormedUtf8Model(name) && voq::fuzz::WellFormedUtf8Model(value);
    if (!well_formed) expected = "VOQPAR060E";
  }

  long before = voq::allocation_faults().outstanding;
  RecordingPool pool(h.pool);
  voq::Host host{pool, h.env, h.out, h.in, h.registrar, [] { return voq::testing::fake_now; }};
  voq::Result result;
  std::vector<voq::Args::Item> items;
  for (const Harness::Arg& a : args)
    items.push_back(a ? voq::Args::Item{a->data(), a->size()} : voq::Args::Item{nullptr, 0});
  voq::Call call{voq::Args(items.size(), items.data()), result, host};
  voq::allocation_faults().Arm(r.fail_at, r.fail_after);
  voq::input::VoqParse(call, r.site);
  bool fault_hit = r.fail_at != 0 && voq::allocation_faults().count >= r.fail_at;
  voq::allocation_faults().Disarm();

  std::string text(result.text());
  std::string msgi = h.pool.Get("VOQ_MSGI").value_or("<unset>");
  std::string retc = h.pool.Get("VOQ_RETC").value_or("<unset>");
  // Under a failed allocation a message request may have been left out.
  auto message_is = [&](const std::string& id) { return msgi == id || (fault_hit && msgi == "before"); };

  // Under -U the check comes after the body and the decoding: memory may
  // run out first.
  if (expected == "VOQPAR060E" && fault_hit && text == "12") expected = "VOQVOQ009S";
  // -R takes memory for the body before it reads the query string: memory
  // may run out there before the query string's own refusals.
  if (raw_body_taken && !expected.empty() && fault_hit && text == "12") expected = "VOQVOQ009S";

  // The cookies are read after the option scan, the marker and the stem, and
  // before the form; over their bounds they are left out with a warning,
  // which a message of the form's own replaces. Under -U they are set only
  // with a form that passed.
  bool cookies_read = options.cookies && (options.utf8 ? expected.empty()
                                                       : expected != "VOQPAR019E" && expected != "VOQPAR006W" &&
                                                             expected != "VOQVOQ040E" && expected != "VOQVOQ041E");
  bool cookies_left_out = cookies_read && !cookies_within;
  bool cookies_set = cookies_read && !cookies_left_out && !header.empty();

  FUZZ_CHECK(voq::allocation_faults().outstanding == before);
  FUZZ_CHECK(h.pool.outstanding == 0);
  FUZZ_CHECK(h.out.text().empty());
  // -Q reads the query string a second time, with its own bounds and check:
  // the unit tests hold its outcomes (tests/input/parse_test.cpp); here it
  // must only hold nothing and write nothing.
  if (options.query) return 0;
  // Memory running out for the cookies ends the call there: message 9, or
  // for their fields an incorrect call.
  if (options.cookies && fault_hit &&
      ((result.status() == 40 && text == "0") || (text == "12" && message_is("VOQVOQ009S"))))
    return 0;
  if (!expected.empty()) {
    FUZZ_CHECK(message_is(expected));
    FUZZ_CHECK(text == (expected == "VOQPAR006W" ? "4" : expected.back() == 'S' ? "12" : "8"));
    FUZZ_CHECK(retc == text || (fault_hit && retc == "before"));
    FUZZ_CHECK(result.status() == 0);
  } else if (text == "12") {
    FUZZ_CHECK(fault_hit && message_is("VOQVOQ009S"));
  } else if (cookies_left_out) {
    FUZZ_CHECK(text == "4");
    FUZZ_CHECK(message_is("VOQPAR057W"));
    FUZZ_CHECK(result.status() == 0 || (fault_hit && result.status() == 40 && (options.fields || options.query)));
  } else {
    FUZZ_CHECK(text == "0");
    FUZZ_CHECK(msgi == "before");  // success sets no message
    FUZZ_CHECK(result.status() == 0 || (fault_hit && result.status() == 40 && (options.fields || options.query)));
  }
  // VOQ_HTTP: the status of the message the call ends with, 200 without
  // one; under a failed allocation a request of it may have been left out,
  // or the call failed (500).
  std::string status = StatusOf(!expected.empty() ? expected : cookies_left_out ? "VOQPAR057W" : "");
  std::string http = h.pool.Get("VOQ_HTTP").value_or("");
  if (!fault_hit) FUZZ_CHECK(http == status);
  else FUZZ_CHECK(http == status || http == "200" || http == "500" || http.empty());
  if (cookies_read && !fault_hit) {
    size_t pairs = cookies_left_out ? 0 : voq::fuzz::CookieModel(header).size();
    FUZZ_CHECK(h.pool.Get("VOQ_COOKIE.0") == std::to_string(pairs));
  }

  // Standard input: the body path alone reads it, never past the request.
  FUZZ_CHECK(h.in.pos == body_read);

  // The environment: -I alone changes it, for a request that is not a GET.
  std::map<std::string, std::string> env_expected = env_before;
  bool decoded = expected.empty();
  // Under -U only a form that passed is published: not one whose decoding
  // ran out of memory.
  if (decoded && options.publish && !is_get && !options.raw && !(options.utf8 && text == "12")) {
    env_expected["QUERY_CONTENTS"] = request_data;
    env_expected["REQUEST_METHOD"] = "GET";
  }
  FUZZ_CHECK(h.env.vars == env_expected);

  // Nothing outside the stem: the marker, the message variables and the
  // stem's own elements are all the call may set or drop.
  size_t drops = 0;
  for (const auto& batch : pool.sends) {
    for (const SentRequest& q : batch) {
      if (q.code == voq::VarCode::kDropStem) {
        if (options.cookies && q.name == "VOQ_COOKIE.") continue;
        if (options.query && q.name == "VOQ_QUERY.") continue;
        FUZZ_CHECK(r.argc == 2 && q.name == stem);
        ++drops;
        continue;
      }
      FUZZ_CHECK(q.code == voq::VarCode::kSet);
      bool element = StartsWith(q.name, stem) && q.name.size() > stem.size();
      // -C fills VOQ_COOKIE. (here from no cookie at all), -R sets VOQ_BODY
      // to the body as read.
      bool cookie = (options.cookies && q.name == "VOQ_COOKIE.0" && q.value == "0") ||
                    (cookies_set && StartsWith(q.name, "VOQ_COOKIE.") && q.name.size() > 11);
      bool body = options.raw && (!options.utf8 || expected.empty()) && q.name == "VOQ_BODY" &&
                  q.value == (is_get ? "" : r.body.substr(0, body_read));
      if (q.name == "VOQ_BODY" || StartsWith(q.name, "VOQ_COOKIE.")) FUZZ_CHECK(cookie || body);
      if (cookie || body || (options.query && StartsWith(q.name, "VOQ_QUERY."))) continue;
      FUZZ_CHECK(IsMessageVariable(q.name) || q.name == "VOQ.0" || element);
      // A message carries its insert whole (a stem of any length in message
      // 40, say); every other value comes from at most 4096 characters.
      if (!IsMessageVariable(q.name)) {
        FUZZ_CHECK(q.value.size() <= 4096);
        FUZZ_CHECK(q.name.size() <= 272);
      }
    }
  }
  FUZZ_CHECK(drops <= 1);
  for (const auto& [name, value] : h.pool.vars) {
    if (vars_before.count(name) != 0 && vars_before.at(name) == value) continue;
    FUZZ_CHECK(IsMessageVariable(name) || name == "VOQ.0" || StartsWith(name, stem) ||
               (options.cookies && name == "VOQ_COOKIE.0") || (cookies_set && StartsWith(name, "VOQ_COOKIE.")) ||
               (options.raw && (!options.utf8 || expected.empty()) && name == "VOQ_BODY") ||
               (options.query && StartsWith(name, "VOQ_QUERY.")));
  }
  if (stem != "OTHER.") FUZZ_CHECK(h.pool.Get("OTHER.1") == std::string("kept"));

  // The numbered list, whole, when nothing failed.
  if (decoded && !fault_hit && options.list) {
    long n = 1;
    for (char c : request_data) n += c == '&';
    // The call's one batch: the cookies' requests (with -C), VOQ_BODY (with
    // -R), then the list, then the fields.
    bool found = false;
    for (const auto& batch : pool.sends) {
      for (size_t at = 0; !found && at + static_cast<size_t>(n) < batch.size(); ++at) {
        if (batch[at + static_cast<size_t>(n)].name != stem + "0" || batch[at].name != stem + "1") continue;
        found = batch[at + static_cast<size_t>(n)].value == std::to_string(n);
        for (long i = 1; found && i <= n; ++i) found = batch[at + static_cast<size_t>(i) - 1].name == stem + std::to_string(i);
      }
    }
    FUZZ_CHECK(found);
  }

  // The fields, whole, when nothing failed: one request per distinct name in
  // the order names first occur, its values joined by line feeds; a name
  // that is empty or too long for the variable name has none.
  // (-Q's fields follow the form's in the batch: the form's are checked
  // without it.)
  if (decoded && !fault_hit && options.fields && !options.query) {
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
    std::vector<voq::fuzz::FormElement> elements = voq::fuzz::FormModel(request_data);
    // With the list, a name that is one of its tails (0 to n as it writes
    // them) is its own: the list wins.
    auto list_tail = [&](const std::string& name) {
      if (!options.list || name.empty() || name.size() > 10 || (name[0] == '0' && name.size() > 1)) return false;
      if (name.find_first_not_of("0123456789") != std::string::npos) return false;
      return std::stoll(name) <= static_cast<long long>(elements.size());
    };
    for (const voq::fuzz::FormElement& e : elements) {
      // A name with a period sets nothing: it would reach below another field.
      if (e.name.empty() || stem.size() + e.name.size() > 272 || list_tail(e.name) ||
          e.name.find('.') != std::string::npos)
        continue;
      std::string value = e.value.substr(0, e.value.find('\0'));
      if (values.count(e.name) == 0) {
        names.push_back(e.name);
        values[e.name] = value;
      } else {
        values[e.name] += "\n" + value;
      }
    }
    if (!names.empty()) {  // the fields end the call's one batch
      const std::vector<SentRequest>& batch = pool.sends.back();
      FUZZ_CHECK(batch.size() >= names.size());
      size_t first = batch.size() - names.size();
      for (size_t i = 0; i < names.size(); ++i) {
        FUZZ_CHECK(batch[first + i].name == stem + names[i]);
        FUZZ_CHECK(batch[first + i].value == values[names[i]]);
      }
    }
  }
  return 0;
}
