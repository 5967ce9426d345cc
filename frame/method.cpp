/*
 * Returns the request method from the environment or, given one argument, 1 or 0 for whether that
 * argument equals it, case included.
 */
#include <cstring>

#include "frame/functions.h"
#include "frame/messages.h"

namespace voq {

void VoqQMethod(Call& call) {
  const char* method = call.host.env.Get("REQUEST_METHOD");
  if (method == nullptr) {
    Report(call, kMsgMethodMissing);
    return;
  }
  // The same bound as Result::kCapacity, so SetText cuts nothing more.
  constexpr size_t kMethodCopy = 256;
  std::string_view copy(method, strnlen(method, kMethodCopy));
  if (call.args.count() == 1)
    call.result.SetText(call.args.text_z(0) == copy ? "1" : "0");
  else
    call.result.SetText(copy);
  SetMessage(call.host.pool, kMsgOk);
}

}  // namespace voq
