/*
 * Decides how a response's status is written and supplies the words that follow its code.
 * ChooseStatusForm asks the environment in a fixed order, an explicit setting, the program's name,
 * then the server's, and the first answer wins. ReasonPhrase works apart from it, on a constant
 * table; neither keeps state between calls.
 */
#include "headers/status.h"

#include <cstring>
#include <string_view>

namespace voq::headers {

namespace {

bool BeginsWith(const char* text, std::string_view prefix) {
  // A text shorter than the prefix differs at its zero byte, so the comparison stops there.
  return text != nullptr && std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

// The program's file name, the part of SCRIPT_NAME after its last "/".
bool IsNphProgram(Environment& env) {
  const char* script = env.Get("SCRIPT_NAME");
  if (script == nullptr) return false;
  const char* slash = std::strrchr(script, '/');
  return BeginsWith(slash != nullptr ? slash + 1 : script, "nph-");
}

struct Phrase {
  int code;
  std::string_view text;
};

// RFC 9110, section 15, in the order of its codes.
// clang-format off
constexpr Phrase kPhrases[] = {
  {100, "Continue"},
  {101, "Switching Protocols"},
  {200, "OK"},
  {201, "Created"},
  {202, "Accepted"},
  {203, "Non-Authoritative Information"},
  {204, "No Content"},
  {205, "Reset Content"},
  {206, "Partial Content"},
  {300, "Multiple Choices"},
  {301, "Moved Permanently"},
  {302, "Found"},
  {303, "See Other"},
  {304, "Not Modified"},
  {305, "Use Proxy"},
  {307, "Temporary Redirect"},
  {308, "Permanent Redirect"},
  {400, "Bad Request"},
  {401, "Unauthorized"},
  {402, "Payment Required"},
  {403, "Forbidden"},
  {404, "Not Found"},
  {405, "Method Not Allowed"},
  {406, "Not Acceptable"},
  {407, "Proxy Authentication Required"},
  {408, "Request Timeout"},
  {409, "Conflict"},
  {410, "Gone"},
  {411, "Length Required"},
  {412, "Precondition Failed"},
  {413, "Content Too Large"},
  {414, "URI Too Long"},
  {415, "Unsupported Media Type"},
  {416, "Range Not Satisfiable"},
  {417, "Expectation Failed"},
  {421, "Misdirected Request"},
  {422, "Unprocessable Content"},
  {426, "Upgrade Required"},
  {500, "Internal Server Error"},
  {501, "Not Implemented"},
  {502, "Bad Gateway"},
  {503, "Service Unavailable"},
  {504, "Gateway Timeout"},
  {505, "HTTP Version Not Supported"},
};
// clang-format on

}  // namespace

std::string_view ReasonPhrase(std::string_view code) {
  // Three characters keep n at 999 or below, so the sum below can't overflow.
  if (code.size() != 3) return {};
  int n = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return {};
    // "404" goes 4, 40, 404.
    n = n * 10 + (c - '0');
  }
  for (const Phrase& p : kPhrases)
    if (p.code == n) return p.text;
  return {};
}

StatusForm ChooseStatusForm(Environment& env) {
  // Any other value falls through to the tests below, as if unset.
  if (const char* chosen = env.Get("VOQ_STATUS")) {
    if (SameWord(chosen, "LINE")) return StatusForm::kLine;
    if (SameWord(chosen, "CGI")) return StatusForm::kCgi;
  }
  // Must come before the server test: an "nph-" program under Apache still gets the status line.
  if (IsNphProgram(env)) return StatusForm::kLine;
  const char* software = env.Get("SERVER_SOFTWARE");
  // Case counts here, and an unset SERVER_SOFTWARE matches neither, which leaves the status line.
  if (BeginsWith(software, "Apache") || BeginsWith(software, "nginx")) return StatusForm::kCgi;
  return StatusForm::kLine;
}

}  // namespace voq::headers
