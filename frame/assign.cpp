#include <cstring>

#include "frame/functions.h"
#include "frame/messages.h"
#include "platform/memory.h"

namespace voq {

namespace {

// A zero-filled copy, one byte longer than the text.
char* CopyOf(std::string_view text) {
  char* copy = static_cast<char*>(Allocate(text.size() + 1));
  if (copy != nullptr && !text.empty()) std::memcpy(copy, text.data(), text.size());
  return copy;
}

// A REXX variable name: a symbol that does not start with a digit or a
// period. A symbol holds letters, digits and _ ! ? . (the language's own)
// and # $ @ (which some interpreters take as well); a stem or a compound name is
// one too (A., A.B.C, A.1). Whatever passes is still the interpreter's to
// judge. A name that does not pass could be set by some interpreters, yet no
// program could ever read it by its name.
bool IsVariableName(std::string_view name) {
  if (name.empty() || name[0] == '.' || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && std::string_view("_!?.#$@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The message a set request's flags call for.
int MessageForSetFlags(uint8_t ret) {
  if (ret == kVarBadName) return kMsgAssignBadName;
  // A memory failure in the interpreter is reported as message 44, which the
  // table does not hold: the program sees the system error message and "0".
  if (ret == kVarMemory) return kHighestMessage + 1;
  return kMsgOk;
}

}  // namespace

void VoqAssign(Call& call) {
  if (call.args.count() != 2) {
    Report(call, kMsgAssignNeedsTwo);
    return;
  }
  std::string_view name = call.args[0];
  std::string_view value = call.args[1];
  if (!IsVariableName(name)) {
    Report(call, kMsgAssignBadName, name);
    return;
  }
  char* name_copy = CopyOf(name);
  char* value_copy = name_copy ? CopyOf(value) : nullptr;
  if (value_copy == nullptr) {
    Release(name_copy);
    Report(call, kMsgNoMemory);
    call.host.out.Flush();
    return;
  }

  VarRequest set;
  set.name = std::string_view(name_copy, name.size());  // exactly as written: the interpreter judges the rest
  set.value = std::string_view(value_copy, value.size());  // every byte, zero bytes included
  SendOne(call.host.pool, set);

  int message = MessageForSetFlags(set.ret);
  if (message == kMsgAssignBadName)
    Report(call, message, name);
  else
    Report(call, message);
  Release(name_copy);
  Release(value_copy);
}

}  // namespace voq
