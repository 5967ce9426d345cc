// The frame's own package functions.
#pragma once

#include <string_view>

#include "frame/package_names.h"
#include "frame/site_config.h"
#include "frame/voqserv.h"

namespace voq {

// The names VOQLoad registers and VOQDrop removes, in the order they walk
// them: the package's names that VOQLoad registers, in their list's order.
struct FunctionListEntry {
  const char* name;
};

#define VOQ_LISTED_Function(name) {#name},
#define VOQ_LISTED_Refused(name) {#name},
#define VOQ_LISTED_Unregistered(name)
#define VOQ_LISTED_Environment(name)
#define VOQ_LISTED(name, symbol, ordinal, kind) VOQ_LISTED_##kind(name)
inline constexpr FunctionListEntry kFunctionList[] = {VOQ_PACKAGE_NAMES(VOQ_LISTED)};
#undef VOQ_LISTED
#undef VOQ_LISTED_Function
#undef VOQ_LISTED_Refused
#undef VOQ_LISTED_Unregistered
#undef VOQ_LISTED_Environment
inline constexpr size_t kFunctionCount = sizeof(kFunctionList) / sizeof(kFunctionList[0]);
// VOQLoad's and VOQDrop's count, "19 functions were loaded.", is this; the
// tests take it from here, and the docs say it (docs/reference.md, README).
// Each name added to the list adds one.
static_assert(kFunctionCount == 20);

// Every row's symbol is its name in upper case: the binding finds a name's
// function by that.
#define VOQ_SYMBOL_IS_UPPER_NAME(name, symbol, ordinal, kind) \
  static_assert(SameWord(#name, #symbol), "the symbol of " #name " is not its name in upper case");
VOQ_PACKAGE_NAMES(VOQ_SYMBOL_IS_UPPER_NAME)
#undef VOQ_SYMBOL_IS_UPPER_NAME

// Registers the function list and the HTML environment, loads the site
// configuration once per process, and sets message 3. What it finds on the
// way (a name the interpreter refused, a bad setting) is told on `log`,
// standard error, never in the page: the header block may not have been
// written yet.
void VoqLoad(Call& call, SiteConfig& site, Output& log);
// Deregisters them and sets message 2.
void VoqDrop(Call& call);
// Sets the variable named by argument 1 to argument 2.
void VoqAssign(Call& call);
// Reports or tests the request method.
void VoqQMethod(Call& call);
// Argument 1 escaped as the kind that argument 2 names (HTML text by default).
void VoqEscape(Call& call);
// Argument 1 decoded as the kind that argument 2 names (percent-encoding by
// default).
void VoqDecode(Call& call);

// The arguments of VOQEscape and VOQDecode: a text, then an optional kind.
// Stores the kind's first character in *letter (zero for an empty kind) and
// leaves it as it was when the kind is omitted; false, with message 17 set,
// when the call has no text or more than two arguments.
bool TakeTextAndKind(Call& call, std::string_view function, char* letter);
// Room for a result of `size` characters, however long; null, with message
// 39 set, when memory for it runs out.
char* OpenResult(Call& call, size_t size);

}  // namespace voq
