#include "frame/stem.h"

#include "frame/messages.h"

namespace voq {

void StemName::Assign(std::string_view text) {
  size_ = text.size() < kLongest ? text.size() : kLongest;
  for (size_t i = 0; i < size_; ++i) text_[i] = UpperAscii(text[i]);
  text_[size_] = '\0';
}

bool CheckStemName(VariablePool& pool, std::string_view arg, size_t longest,
                   std::string_view default_stem, StemName* out) {
  if (!arg.empty() && arg[0] == '=') {
    out->Assign(default_stem);
    return true;
  }
  // The length the interpreter passed counts, and message 40 shows the
  // argument as the caller wrote it.
  if (longest > StemName::kLongest - 1) longest = StemName::kLongest - 1;
  if (arg.size() > longest) {
    SetMessage(pool, kMsgStemTooLong, arg);
    return false;
  }
  // The name is read as a zero-terminated string from here on. A name that a
  // zero byte leaves empty is as invalid as an empty argument.
  char copy[StemName::kLongest + 1];
  std::string_view name = UpToNul(arg);
  for (size_t i = 0; i < name.size(); ++i) copy[i] = UpperAscii(name[i]);
  std::string_view upper(copy, name.size());
  bool valid = !upper.empty() && !(upper[0] >= '0' && upper[0] <= '9');
  for (size_t i = 0; valid && i + 1 < upper.size(); ++i)
    if (upper[i] == '.' || upper[i] == ' ') valid = false;
  if (!valid) {
    SetMessage(pool, kMsgStemInvalid, upper);
    return false;
  }
  size_t size = upper.size();
  if (upper.back() != '.') copy[size++] = '.';
  out->Assign(std::string_view(copy, size));
  return true;
}

void DropStem(VariablePool& pool, std::string_view stem) {
  VarRequest drop;
  drop.name = stem;
  drop.code = VarCode::kDropStem;
  SendOne(pool, drop);
}

// Messages 40 and 41 carry the same code, so the result does not depend on
// which of them refused the argument.
static_assert(kMessages[kMsgStemTooLong].code == kMessages[kMsgStemInvalid].code);

bool TakeStemArgument(Call& call, size_t index, const StemRule& rule, StemName* out) {
  if (!CheckStemName(call.host.pool, call.args[index], rule.longest, rule.default_stem, out)) {
    call.result.SetCode(kMessages[kMsgStemInvalid].code);
    return false;
  }
  DropStem(call.host.pool, out->view());
  return true;
}

void StemElements::Close() {
  char digits[24];
  batch_.AppendNumbered(stem_, 0, FormatDecimal(count_, digits));
}

void StemElements::Send(VariablePool& pool) {
  Close();
  batch_.Send(pool);
}

}  // namespace voq
