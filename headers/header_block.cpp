// VOQUtils: the HTTP header block of a CGI response, written to standard
// output or stored in a stem. Every check is made before the first line
// leaves, so a call writes its whole block or nothing.
#include <cstring>
#include <initializer_list>

#include "frame/buffer.h"
#include "frame/messages.h"
#include "frame/stem.h"
#include "headers/cookie.h"
#include "headers/expiry.h"
#include "headers/functions.h"
#include "headers/options.h"
#include "headers/status.h"

namespace voq::headers {

namespace {

constexpr std::string_view kDefaultOptions = "-CT text/plain";
constexpr StemRule kStemRule = {15, "VOQ_HDR."};
constexpr std::string_view kDefaultProtocol = "Html 1.0";
constexpr std::string_view kUnknownSoftware = "<Info not available>";

// The lines that carry one option's value after a fixed label, in block order.
struct ValueLine {
  size_t row;
  std::string_view label;
};
// clang-format off
constexpr ValueLine kValueLines[] = {
  { kCe,     "Content-Encoding: " },
  { kCl,     "Content-Language: " },
  { kLength, "Content-Length: "   },
  { kUri,    "Location: "         },
  { kExtra,  ""                   },  // the free line: the value unchanged
};
// clang-format on

// One header line, kept as the pieces it is made of, so that standard output
// receives them without a copy. A line is never cut: a long Location URL is
// written whole.
struct HeaderLine {
  static constexpr size_t kMostParts = 5;  // protocol, blank, status, blank, reason
  std::string_view parts[kMostParts];
  size_t count = 0;
};

class HeaderBlock {
 public:
  static constexpr size_t kMostLines = 11;  // the empty line and the HEADER lines are not kept

  void Add(std::initializer_list<std::string_view> parts) {
    HeaderLine& line = lines_[count_++];
    for (std::string_view part : parts) line.parts[line.count++] = part;
  }
  // The status in the form the server takes: a status line that begins
  // with the protocol, or the CGI Status line (which needs a code given).
  // A code given is written even when empty, as it always was; an empty
  // reason writes none, and a reason comes only with a code.
  void AddStatus(StatusForm form, std::string_view protocol, bool given, std::string_view code,
                 std::string_view reason) {
    if (form == StatusForm::kCgi && !given) return;
    HeaderLine& line = lines_[count_++];
    line.parts[line.count++] = form == StatusForm::kCgi ? "Status:" : protocol;
    if (!given) return;
    line.parts[line.count++] = " ";
    line.parts[line.count++] = code;
    if (reason.empty()) return;
    line.parts[line.count++] = " ";
    line.parts[line.count++] = reason;
  }
  // The text of a time line's moment, kept as long as the block.
  enum DateText { kExpiresText, kDateText };
  std::string_view Date(DateText which, const CalendarTime& moment, long long current_year) {
    return FormatHttpDate(moment, current_year, dates_[which]);
  }

  size_t size() const { return count_; }
  const HeaderLine& operator[](size_t i) const { return lines_[i]; }

 private:
  HeaderLine lines_[kMostLines];
  size_t count_ = 0;
  char dates_[2][kDateTextSize];
};

std::string_view EnvironmentValue(Environment& env, const char* name, std::string_view fallback) {
  const char* value = env.Get(name);
  return value != nullptr ? std::string_view(value) : fallback;
}

// The status code: STATUS's, else a REDIRECT's, which after a POST is 303
// (the browser then gets the new page, not the form again) and 302
// otherwise. Empty for neither.
std::string_view StatusCode(const HeaderOptions& options, Environment& env) {
  if (options.Has(kStatus)) return options.Value(kStatus);
  if (!options.Has(kRedirect)) return {};
  const char* method = env.Get("REQUEST_METHOD");
  return method != nullptr && std::strcmp(method, "POST") == 0 ? "303" : "302";
}

// The lines of the block up to the free line, in their order, each where its
// option asks for it; the HEADER lines and the empty line follow them.
void BuildBlock(const HeaderOptions& options, Environment& env, UtcSeconds now, UtcSeconds expires,
                HeaderBlock& block) {
  // A redirect needs its status though STATUS alone writes none: without
  // VERSION it is the CGI Status line, which every server takes.
  if (options.Has(kVersion) || options.Has(kRedirect)) {
    std::string_view code = StatusCode(options, env);
    std::string_view reason = options.Has(kReason) ? options.Value(kReason) : ReasonPhrase(code);
    StatusForm form = options.Has(kVersion) ? ChooseStatusForm(env) : StatusForm::kCgi;
    bool given = options.Has(kStatus) || options.Has(kRedirect);
    block.AddStatus(form, EnvironmentValue(env, "SERVER_PROTOCOL", kDefaultProtocol), given, code, reason);
  }
  CalendarTime today = BreakDownUtc(now);  // the Date line's, and the year far dates are told from
  if (options.Has(kExpires))
    block.Add({"Expires: ", block.Date(HeaderBlock::kExpiresText, BreakDownUtc(expires), today.year)});
  if (!options.Has(kNoDate)) block.Add({"Date: ", block.Date(HeaderBlock::kDateText, today, today.year)});
  block.Add({"Server: ", EnvironmentValue(env, "SERVER_SOFTWARE", kUnknownSoftware)});
  // NOTYPE is recorded but governs nothing: NOCT alone removes the line.
  if (!options.Has(kNoCt)) block.Add({"Content-Type: ", options.Has(kCt) ? options.Value(kCt) : "text/plain"});
  block.Add({"MIME-Version: 1.0"});
  for (const ValueLine& line : kValueLines) {
    // A REDIRECT's Location stands in URI's place, and replaces it.
    if (line.row == kUri && options.Has(kRedirect))
      block.Add({line.label, options.Value(kRedirect)});
    else if (options.Has(line.row))
      block.Add({line.label, options.Value(line.row)});
  }
}

bool HoldsLineEnd(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

// "Name: value": a token, a colon, and a value on the same line.
bool IsHeaderLine(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!IsTokenChar(text[i])) return false;
  return !HoldsLineEnd(text.substr(colon + 1));
}

void ReportExpiryRefusal(Call& call, const Expiry& expiry) {
  switch (expiry.status) {
    case Expiry::kOk: break;
    case Expiry::kNotNumeric: Report(call, kMsgUtilsNotNumeric, expiry.word); break;
    case Expiry::kNoQualifier: Report(call, kMsgUtilsNoQualifier, expiry.word); break;
    // Extension: a message of its own, naming the word. Message 28, which
    // this gave before, reads "System error" and names nothing.
    case Expiry::kUnknownQualifier: Report(call, kMsgUtilsBadUnit, expiry.word); break;
    // A number too large for any date is no usable number either.
    case Expiry::kOutOfRange: Report(call, kMsgUtilsNotNumeric, expiry.word); break;
  }
}

// Message 22 naming the option whose value holds a line end, as "-URI" (and
// HEADER as it is written, "-H").
void ReportBadValue(Call& call, size_t row) {
  std::string_view name = row == kHeader ? kHeaderOptions[row].abbreviation : kHeaderOptions[row].full_name;
  char option[16] = "-";
  std::memcpy(option + 1, name.data(), name.size());
  Report(call, kMsgUtilsBadOption, std::string_view(option, name.size() + 1));
}

// The Set-Cookie lines, each ended by a line feed, into `lines`. Reports the
// refusal of the first that cannot be written and returns false.
bool BuildCookies(Call& call, const HeaderOptions& options, UtcSeconds now, Buffer& lines) {
  bool https = RequestIsHttps(call.host.env);
  CookieValues cookies(options);
  CookieOption cookie;
  while (cookies.Next(&cookie)) {
    CookieOutcome outcome = AppendCookieLine(cookie, https, now, lines);
    switch (outcome.status) {
      case CookieOutcome::kOk: break;
      case CookieOutcome::kBadName:
      case CookieOutcome::kBadAttribute: ReportBadValue(call, kCookie); return false;
      case CookieOutcome::kBadExpiry: ReportExpiryRefusal(call, outcome.expiry); return false;
      case CookieOutcome::kNoMemory: Report(call, kMsgNoMemory); return false;
    }
    if (!lines.Append('\n')) {
      Report(call, kMsgNoMemory);
      return false;
    }
  }
  return true;
}

// The validation pass: the present rows in table order, so that a REASON
// without STATUS is reported before anything about EXPIRES. Reports the
// refusal and returns false, or leaves the expiry moment in `expires` and
// the Set-Cookie lines in `cookies`.
bool Validate(Call& call, const HeaderOptions& options, UtcSeconds now, UtcSeconds* expires, Buffer& cookies) {
  for (size_t row = 0; row < kHeaderOptionCount; ++row) {
    if (!options.Has(row)) continue;
    if (row == kReason && ReasonWithoutStatus(options)) {
      Report(call, kMsgUtilsReasonWithoutStatus);
      return false;
    }
    if (row == kExpires) {
      Expiry expiry = ComputeExpiry(options.Value(row), now);
      if (expiry.status != Expiry::kOk) {
        ReportExpiryRefusal(call, expiry);
        return false;
      }
      *expires = expiry.moment;
    } else if (row == kRedirect) {
      std::string_view url = options.Value(row);
      if (HoldsLineEnd(url) || url.find('\0') != std::string_view::npos) {
        Report(call, kMsgUtilsBadRedirect);
        return false;
      }
    } else if (row == kCookie) {
      if (!BuildCookies(call, options, now, cookies)) return false;
    } else if (row == kHeader) {
      HeaderValues values(options);
      std::string_view value;
      while (values.Next(&value)) {
        if (!IsHeaderLine(value)) {
          ReportBadValue(call, row);
          return false;
        }
      }
    } else if (kHeaderOptions[row].takes_value && HoldsLineEnd(options.Value(row))) {
      // A line end inside a value would end its header line early and let
      // the rest pass for header lines of their own.
      ReportBadValue(call, row);
      return false;
    }
  }
  return true;
}

// Calls `each` on every line of `lines`, each ended by a line feed.
template <typename Each>
void EachLine(std::string_view lines, Each each) {
  while (!lines.empty()) {
    size_t lf = lines.find('\n');
    each(lines.substr(0, lf));
    lines.remove_prefix(lf == std::string_view::npos ? lines.size() : lf + 1);
  }
}

void WriteBlock(const HeaderBlock& block, const HeaderOptions& options, std::string_view cookies, Output& out) {
  for (size_t i = 0; i < block.size(); ++i) {
    const HeaderLine& line = block[i];
    for (size_t p = 0; p + 1 < line.count; ++p) out.Write(line.parts[p]);
    out.WriteLine(line.parts[line.count - 1]);
  }
  HeaderValues values(options);
  std::string_view value;
  while (values.Next(&value)) out.WriteLine(value);
  out.Write(cookies);
  if (!options.Has(kNoEl)) out.WriteLine("");
}

// Stores the lines as elements 1 to n and n as element 0, with one
// interpreter call. A line that memory cannot be found for is left out, and
// the rest are still set.
void StoreBlock(const HeaderBlock& block, const HeaderOptions& options, std::string_view cookies, std::string_view stem,
                VariablePool& pool) {
  StemElements elements(stem);
  Buffer text;
  for (size_t i = 0; i < block.size(); ++i) {
    const HeaderLine& line = block[i];
    text.Clear();
    bool built = true;
    for (size_t p = 0; p < line.count && built; ++p) built = text.Append(line.parts[p]);
    if (built)
      elements.Add(text.view());
    else
      elements.LeaveOut();
  }
  HeaderValues values(options);
  std::string_view value;
  while (values.Next(&value)) elements.Add(value);
  EachLine(cookies, [&](std::string_view line) { elements.Add(line); });
  if (!options.Has(kNoEl)) elements.Add("");
  elements.Send(pool);
}

// Everything after the stem is settled. Returns with the outcome reported.
void Respond(Call& call, std::string_view option_string, const StemName* stem, HeaderHook* hook) {
  HeaderOptions options;
  ParseOutcome parsed = ParseHeaderOptions(option_string, &options);
  if (parsed.status == ParseOutcome::kUnknownOption) {
    Report(call, kMsgUtilsBadOption, parsed.unknown_option());
    return;
  }
  if (parsed.status == ParseOutcome::kNoMemory) {
    Report(call, kMsgNoMemory);
    return;
  }
  if (parsed.status == ParseOutcome::kMissingValue) {
    // A value-taking option at the very end ends the call quietly: "0", no
    // block, and the message variables as the last call left them.
    call.result.SetCode(0);
    return;
  }

  // One reading of the clock serves both time lines, so an Expires of NOW
  // reads the same as the Date line.
  UtcSeconds now = call.host.now();
  UtcSeconds expires = now;
  Buffer cookies;
  if (!Validate(call, options, now, &expires, cookies)) return;
  if (hook != nullptr && !hook->AppendLines(call.host.env, now, cookies)) {
    Report(call, kMsgNoMemory);
    return;
  }

  HeaderBlock block;
  BuildBlock(options, call.host.env, now, expires, block);
  if (stem == nullptr)
    WriteBlock(block, options, cookies.view(), call.host.out);
  else
    StoreBlock(block, options, cookies.view(), stem->view(), call.host.pool);
  Report(call, kMsgOk);
}

}  // namespace

void VoqUtils(Call& call) { VoqUtilsWith(call, nullptr); }

void VoqUtilsWith(Call& call, HeaderHook* hook) {
  // No argument at all is refused with the message written for it: an
  // omitted option string is more likely a slip than a wish for the
  // defaults, which an empty string still asks for.
  if (call.args.count() == 0) {
    Report(call, kMsgUtilsNeedsArgument);
    call.host.out.Flush();
    return;
  }
  std::string_view given = call.args[0];
  std::string_view option_string = given.empty() ? kDefaultOptions : call.args.text_z(0);

  // Two or more arguments put the lines into a stem, dropped before anything
  // else so that no element of an earlier call survives, whatever follows.
  StemName stem;
  bool stem_mode = call.args.count() >= 2;
  if (stem_mode && !TakeStemArgument(call, 1, kStemRule, &stem)) return;
  // A zero byte with options after it (a request's value passed in as
  // sent) would end the string early, and the call would succeed without
  // the program's later options: a CSP header, a status. Zero bytes at the
  // very end cut nothing, and the string is read up to them as before.
  if (option_string.size() < given.size() && given.find_first_not_of('\0', option_string.size()) != std::string_view::npos) {
    Report(call, kMsgUtilsBadOption, "'00'x");
    call.host.out.Flush();
    return;
  }
  Respond(call, option_string, stem_mode ? &stem : nullptr, hook);
  call.host.out.Flush();
}

}  // namespace voq::headers
