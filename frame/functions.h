// The frame's own package functions.
#pragma once

#include <string_view>

#include "frame/site_config.h"
#include "frame/voqserv.h"

namespace voq {

// The module name that every registration gives.
inline constexpr const char kModuleName[] = "VOQServ";

// The names VOQLoad registers and VOQDrop removes, in the order they walk them.
struct FunctionListEntry {
  const char* name;
  bool has_entry_point;  // three names have no exported entry point: each is registered with a function that refuses every call
};

// clang-format off
inline constexpr FunctionListEntry kFunctionList[] = {
  { "VOQAssign",   true  },
  { "VOQCount",    true  },
  { "VOQDrop",     true  },
  { "VOQLoad",     true  },
  { "VOQOut",      true  },
  { "VOQParse",    true  },
  { "VOQQEnv",     true  },
  { "VOQQMethod",  true  },
  { "VOQSendMail", false },
  { "VOQSwapClose",false },
  { "VOQSwapIn",   true  },
  { "VOQSwapOpen", false },
  { "VOQSwapOut",  true  },
  { "VOQUtils",    true  },
  { "VOQEscape",   true  },
};
// clang-format on
inline constexpr size_t kFunctionCount = sizeof(kFunctionList) / sizeof(kFunctionList[0]);
static_assert(kFunctionCount == 15);

// Registers the function list and the HTML environment, loads the site
// configuration once per process, and sets message 3.
void VoqLoad(Call& call, SiteConfig& site);
// Deregisters them and sets message 2.
void VoqDrop(Call& call);
// Sets the variable named by argument 1 to argument 2.
void VoqAssign(Call& call);
// Reports or tests the request method.
void VoqQMethod(Call& call);
// Argument 1 escaped as the kind that argument 2 names (HTML text by default).
void VoqEscape(Call& call);

}  // namespace voq
