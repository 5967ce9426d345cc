/*
 * Builds one Set-Cookie line in a Buffer. AppendCookieLine goes through the attribute list twice:
 * ReadAttributes checks it and lays the known attributes over the defaults, then, while the line
 * is written, a second pass copies the others as given. The known ones are written in a fixed
 * order, whatever order the list had. A refusal comes before the first byte is written, and
 * running out of memory cuts the buffer back to where the line began.
 */
#include "headers/cookie.h"

#include <cstring>

namespace voq::headers {

namespace {

// The bytes a cookie's value carries as they are: RFC 6265's cookie-octet,
// but for "%", which stands for the encoded ones.
constexpr bool IsCookieOctet(unsigned char c) {
  // The gaps between the ranges are '"' (0x22), ',' (0x2C), ';' (0x3B) and '\' (0x5C). A literal
  // "%41" goes out as "%2541"; with "%" left as it is, it would decode to "A".
  return c == 0x21 || (c >= 0x23 && c <= 0x2B && c != '%') || (c >= 0x2D && c <= 0x3A) ||
         (c >= 0x3C && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
}

// Tab counts as a control here. The cast keeps bytes from 0x80 up, negative where char is signed,
// from passing for controls.
bool HoldsControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// What the attributes ask for, read before anything is written.
struct Attributes {
  std::string_view path = "/";
  std::string_view same_site = "Lax";
  bool http_only = true;
  bool secure = false;  // asked for, whatever the request's scheme
  bool no_secure = false;
  bool max_age = false;  // Max-Age written
  bool expires = false;  // Expires written as well
  UtcSeconds moment = 0;
};

// "Name" or "Name=value", blanks around each trimmed.
struct Attribute {
  std::string_view name;
  std::string_view value;
  bool has_value = false;
};

// Splits at the first "=", so "a=b=c" has the value "b=c"; has_value tells "a=" from "a".
Attribute SplitAttribute(std::string_view item) {
  Attribute a;
  size_t eq = item.find('=');
  a.name = Trim(item.substr(0, eq));
  if (eq != std::string_view::npos) {
    a.value = Trim(item.substr(eq + 1));
    a.has_value = true;
  }
  return a;
}

// Calls `each` on every attribute of the list that is not empty ("a;;b").
template <typename Each>
bool EachAttribute(std::string_view list, Each each) {
  while (!list.empty()) {
    size_t semicolon = list.find(';');
    std::string_view item = list.substr(0, semicolon);
    list = semicolon == std::string_view::npos ? std::string_view() : list.substr(semicolon + 1);
    if (Trim(item).empty()) continue;
    if (!each(SplitAttribute(item))) return false;
  }
  return true;
}

// Must list the same names as ReadAttributes handles: one missing here could be written twice, one
// too many would be dropped.
bool IsKnown(const Attribute& a) {
  for (std::string_view known : {"Expires", "Max-Age", "Path", "SameSite", "HttpOnly", "Secure"})
    if (SameWord(a.name, known)) return true;
  return false;
}

// Reads the attributes into `out`; the outcome of the first one that is
// refused.
CookieOutcome ReadAttributes(std::string_view list, UtcSeconds now, Attributes* out) {
  CookieOutcome outcome;
  if (HoldsControl(list)) {
    outcome.status = CookieOutcome::kBadAttribute;
    return outcome;
  }
  EachAttribute(list, [&](const Attribute& a) {
    if (!IsToken(a.name)) {
      outcome.status = CookieOutcome::kBadAttribute;
      return false;
    }
    if (SameWord(a.name, "Expires") || SameWord(a.name, "Max-Age")) {
      // No words, as in a bare "Max-Age", give the moment `now` and so Max-Age=0.
      Expiry expiry = ComputeExpiry(a.value, now);
      if (expiry.status != Expiry::kOk) {
        outcome.status = CookieOutcome::kBadExpiry;
        outcome.expiry = expiry;
        return false;
      }
      out->max_age = true;
      // Set anew each time: "Expires=1 day; Max-Age=2 hours" ends as Max-Age=7200 alone.
      out->expires = SameWord(a.name, "Expires");
      out->moment = expiry.moment;
    } else if (SameWord(a.name, "Path")) {
      out->path = a.value;
    } else if (SameWord(a.name, "SameSite")) {
      out->same_site = a.value;
      if (SameWord(a.value, "None")) out->secure = true;
    } else if (SameWord(a.name, "HttpOnly")) {
      out->http_only = !SameWord(a.value, "No");
    } else if (SameWord(a.name, "Secure")) {
      bool no = SameWord(a.value, "No");
      // `secure` stays set once asked for, while no_secure follows the last Secure given and wins
      // when the line is written.
      out->secure = out->secure || !no;
      out->no_secure = no;
    }
    return true;
  });
  return outcome;
}

}  // namespace

bool IsTokenChar(char c) {
  // strchr also finds the terminating zero, so without the test for '\0' a zero byte would pass.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

bool AppendCookieValue(std::string_view value, Buffer& out) {
  size_t size = value.size();
  // An encoded byte takes three characters instead of one, hence 2 more: "a b" needs 5, for
  // "a%20b". Reserving it all at once lets the loop below append without checks.
  for (char c : value) size += IsCookieOctet(static_cast<unsigned char>(c)) ? 0 : 2;
  if (!out.Reserve(size)) return false;
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (IsCookieOctet(byte)) {
      out.AppendReserved(std::string_view(&c, 1));
    } else {
      const char encoded[3] = {'%', kHexUpper[byte >> 4], kHexUpper[byte & 15]};
      out.AppendReserved(std::string_view(encoded, 3));
    }
  }
  return true;
}

// One sign of the three is enough: HTTPS=off does not rule out port 443.
bool RequestIsHttps(Environment& env) {
  const char* https = env.Get("HTTPS");
  if (https != nullptr && (SameWord(https, "on") || SameWord(https, "1"))) return true;
  const char* scheme = env.Get("REQUEST_SCHEME");
  if (scheme != nullptr && SameWord(scheme, "https")) return true;
  const char* port = env.Get("SERVER_PORT");
  return port != nullptr && std::string_view(port) == "443";
}

CookieOutcome AppendCookieLine(const CookieOption& cookie, bool https, UtcSeconds now, Buffer& out) {
  CookieOutcome outcome;
  if (!IsToken(cookie.name)) {
    outcome.status = CookieOutcome::kBadName;
    return outcome;
  }
  Attributes attributes;
  outcome = ReadAttributes(cookie.attributes, now, &attributes);
  if (outcome.status != CookieOutcome::kOk) return outcome;

  size_t begin = out.size();
  bool built = out.Append("Set-Cookie: ") && out.Append(cookie.name) && out.Append("=") &&
               AppendCookieValue(cookie.value, out);
  // Once an append fails, `built` stays false and later ones are skipped, so one test at the end
  // suffices. An empty value writes the bare name.
  auto add = [&](std::string_view name, std::string_view value) {
    built = built && out.Append("; ") && out.Append(name);
    if (!value.empty()) built = built && out.Append("=") && out.Append(value);
  };
  if (!attributes.path.empty()) add("Path", attributes.path);
  if (attributes.max_age) {
    char digits[24];
    UtcSeconds age = attributes.moment > now ? attributes.moment - now : 0;
    add("Max-Age", FormatDecimal(age, digits));
  }
  if (attributes.expires) {
    char date[kDateTextSize];
    add("Expires", FormatFixedDate(BreakDownUtc(attributes.moment), date));
  }
  // ReadAttributes has already checked these names and characters. add() would not do here, as it
  // drops the "=" of an attribute given as "X=".
  EachAttribute(cookie.attributes, [&](const Attribute& a) {
    if (IsKnown(a)) return true;
    built = built && out.Append("; ") && out.Append(a.name);
    if (a.has_value) built = built && out.Append("=") && out.Append(a.value);
    return true;
  });
  if ((https || attributes.secure) && !attributes.no_secure) add("Secure", "");
  if (attributes.http_only) add("HttpOnly", "");
  if (!attributes.same_site.empty()) add("SameSite", attributes.same_site);
  if (!built) {
    out.Truncate(begin);
    outcome.status = CookieOutcome::kNoMemory;
  }
  return outcome;
}

}  // namespace voq::headers
