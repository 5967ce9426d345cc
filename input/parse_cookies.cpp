// VOQParse -C: the request's cookies into VOQ_COOKIE.
#include <cstring>

#include "frame/stem.h"
#include "input/cookies.h"
#include "input/parse_steps.h"

namespace voq::input::parse_steps {

namespace {

// A Cookie header over its bounds: VOQ_COOKIE. dropped, VOQ_COOKIE.0 = 0,
// and message 57 (a warning) saying which bound, `bound` followed by `unit`.
// The form is read all the same: a visitor carrying many cookies for the
// host must still be able to send one.
void LeaveOutCookies(Call& call, VarBatch& batch, unsigned long long bound, std::string_view unit) {
  batch.AppendDropStem(kCookieStem);
  batch.Append("VOQ_COOKIE.0", "0");
  char digits[24];
  char insert[48];
  size_t size = 0;
  PutInto(insert, sizeof insert, &size, FormatDecimal(static_cast<long long>(bound), digits));
  PutInto(insert, sizeof insert, &size, unit);
  Tell(call, kMsgCookiesLeftOut, std::string_view(insert, size));
}

}  // namespace

// HTTP_COOKIE into `jar`; a header longer than the site's bound for it, or
// with more pairs than a form may have elements, is to be left out. False
// after message 9.
bool ReadCookies(Call& call, const SiteConfig& site, CookieJar* jar) {
  const char* header = call.host.env.Get("HTTP_COOKIE");
  if (header == nullptr) header = "";
  jar->size = std::strlen(header);
  if (jar->size > site.max_cookie_data) {
    jar->bound = site.max_cookie_data;
    jar->unit = " bytes";
    return true;
  }
  if (!jar->text.Reserve(jar->size + 2)) {
    Tell(call, kMsgShortOnMemory);
    return false;
  }
  std::memcpy(jar->text.data(), header, jar->size + 1);
  FormItem* items = nullptr;
  int count = DecodeCookies(jar->text.data(), &items);
  if (count < 0) {
    Tell(call, kMsgShortOnMemory);
    return false;
  }
  jar->items = items;
  jar->count = count;
  // Counted as the list counts them, blank pairs aside: the header's bytes
  // already bound the decoding's own cost.
  if (static_cast<unsigned>(count) > site.max_fields) {
    jar->bound = site.max_fields;
    jar->unit = " pairs";
  }
  return true;
}

// -C: the cookies read into VOQ_COOKIE., dropped first, in both layouts, or
// left out with a warning. False after a message that ends the call.
bool SetCookies(Call& call, VarBatch& batch, CookieJar& jar) {
  if (!jar.unit.empty()) {
    LeaveOutCookies(call, batch, jar.bound, jar.unit);
    return true;
  }
  batch.AppendDropStem(kCookieStem);
  Options both;
  both.list = both.fields = true;
  SetLayouts(call, batch, both, kCookieStem, jar.items, jar.count, jar.size);
  return call.result.status() == 0;  // out of memory for the fields: the call fails here
}

}  // namespace voq::input::parse_steps
