// Which form the status of a response takes: the web servers that run CGI
// programs do not all take the same one.
#pragma once

#include <string_view>

#include "frame/voqserv.h"

namespace voq::headers {

enum class StatusForm {
  kLine,  // "HTTP/1.1 404 Not Found", the protocol first
  kCgi,   // "Status: 404 Not Found", the CGI header line
};

// The form for this request. VOQ_STATUS chooses it when it says "line" or
// "cgi" (in any case). Otherwise a program whose name begins with "nph-"
// writes the status line (such a program's output goes to the client
// unparsed), and so does any program under a server other than the ones that
// refuse a status line or drop it without a word, which take the CGI line:
// Apache httpd (SERVER_SOFTWARE "Apache...") and nginx ("nginx...").
StatusForm ChooseStatusForm(Environment& env);

// Extension: the reason phrase RFC 9110 (section 15) gives the status
// `code`, three digits; empty for a code it gives none.
std::string_view ReasonPhrase(std::string_view code);

}  // namespace voq::headers
