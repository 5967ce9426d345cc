// Extension: the Set-Cookie line of VOQUtils' COOKIE option, with safe
// defaults, from a name, a value and attributes:
//
//   -COOKIE visitor 'Ann; x=1' 'Expires=1 year; SameSite=Strict'
//   Set-Cookie: visitor=Ann%3B%20x=1; Path=/; Max-Age=31536000;
//     Expires=Sat, 01 Jan 2028 00:00:00 GMT; HttpOnly; SameSite=Strict
//
// The value is any text: every byte outside the cookie-octet set, and "%",
// is written as "%" and two hexadecimal digits, which VOQDecode reads back.
// Path=/, HttpOnly and SameSite=Lax are there unless the attributes say
// otherwise, and Secure when the request came over HTTPS.
#pragma once

#include <string_view>

#include "frame/buffer.h"
#include "frame/voqserv.h"
#include "headers/expiry.h"
#include "headers/options.h"

namespace voq::headers {

// A field name's characters: HTTP's token. A header line's name and a
// cookie's name are made of them.
bool IsTokenChar(char c);
bool IsToken(std::string_view text);

// The value with every byte outside the cookie-octet set (RFC 6265: the
// printable characters but for the blank, '"', ',', ';' and '\') and every
// "%" as "%XX"; appended to `out`, false when memory runs out.
bool AppendCookieValue(std::string_view value, Buffer& out);

// Whether the request came over HTTPS, as servers tell a CGI program:
// HTTPS=on (or 1), REQUEST_SCHEME=https, or SERVER_PORT=443.
bool RequestIsHttps(Environment& env);

// How a cookie's line came out.
struct CookieOutcome {
  enum Status { kOk, kBadName, kBadAttribute, kBadExpiry, kNoMemory };
  Status status = kOk;
  Expiry expiry;  // kBadExpiry: what reading its words found
};

// Appends "Set-Cookie: ..." for `cookie`, without a line end, to `out`.
// The attributes are a list separated by ";", each "Name" or "Name=value"
// with blanks around either ignored:
//   Max-Age=WORDS                   the expiry words of EXPIRES ("2 hours",
//                                   "NOW") as Max-Age's seconds
//   Expires=WORDS                   the same, and the moment as Expires too,
//                                   for a client that knows no Max-Age; the
//                                   last of the two given counts
//   Path=P, SameSite=V              replace the defaults; with no value, leave
//                                   the attribute out
//   HttpOnly=No, Secure=No          leave the attribute out; Secure (or
//                                   Secure=Yes) writes it over plain HTTP too,
//                                   as does SameSite=None, which a client
//                                   refuses without it
//   anything else (Domain=..., Partitioned)  written as given
// The name must be a token, as a header line's name; an attribute's name too,
// and no attribute may hold a control character. Nothing is appended unless
// the outcome is kOk.
CookieOutcome AppendCookieLine(const CookieOption& cookie, bool https, UtcSeconds now, Buffer& out);

}  // namespace voq::headers
