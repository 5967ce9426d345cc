// VOQField: one field of the request by its literal name, whatever the
// program's own variables are called.
#include <cstring>

#include "frame/functions.h"
#include "frame/messages.h"
#include "frame/stem.h"
#include "input/functions.h"

namespace voq::input {

namespace {

// The stems VOQParse fills: VOQ. (or the call's own), VOQ_COOKIE., VOQ_QUERY.
constexpr StemRule kStemRule = {15, "VOQ."};
constexpr size_t kLongestName = 272;  // stem plus element name, as VOQParse builds them

}  // namespace

// A field is a compound variable, and REXX substitutes a tail's symbols:
// with NAME = '' in the program, VOQ.NAME reads VOQ. itself. The direct
// fetch takes the name exactly as built here, so the program's variables
// never take part.
void VoqField(Call& call) {
  if (call.args.count() == 0 || call.args.count() > 3 || call.args.omitted(0)) {
    const std::string_view function = "VOQField", between = "1 to 3";
    const std::string_view* inserts[] = {&function, &between};
    call.result.SetCode(SetMessage(call.host.pool, kMsgArgumentCount, 2, inserts));
    return;
  }
  StemName stem;
  if (call.args.omitted(2)) stem.Assign(kStemRule.default_stem);
  else if (!CheckStemName(call.host.pool, call.args[2], kStemRule.longest, kStemRule.default_stem, &stem)) {
    call.result.SetCode(8);
    return;
  }
  std::string_view field = call.args[0];
  std::string_view fallback = call.args[1];
  char name[kLongestName];
  FetchedValue value;
  bool found = false;
  // No field has an empty name (VOQParse sets none), and the stem itself is
  // no field.
  if (!field.empty() && stem.view().size() + field.size() <= kLongestName && field.find('\0') == std::string_view::npos) {
    std::memcpy(name, stem.view().data(), stem.view().size());
    std::memcpy(name + stem.view().size(), field.data(), field.size());
    UpperInPlace(name + stem.view().size(), field.size());
    found = call.host.pool.Fetch(std::string_view(name, stem.view().size() + field.size()), &value) == 0;
  }
  std::string_view text = found ? std::string_view(value.data, value.size) : fallback;
  char* room = OpenResult(call, text.size());
  if (room != nullptr && !text.empty()) std::memcpy(room, text.data(), text.size());
  if (found) call.host.pool.Release(&value);
}

}  // namespace voq::input
