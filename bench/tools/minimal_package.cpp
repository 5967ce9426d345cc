// The least a package can cost the interpreter to load the way this one is
// loaded: a library of empty functions whose MINLOAD makes exactly the
// interpreter calls of VOQLoad (16 function names and the HTML-like
// environment, each registered by its address, and the three message
// variables) and nothing else. The benchmark measures it beside the real library, to
// tell the interpreter's share of loading from the package's.
//
//   call RxFuncAdd 'MinLoad', 'Minimal', 'MinLoad'
//   call MinLoad
#include <cstring>

#include "rexx/saa.h"

#define MINIMAL_EXPORT extern "C" __attribute__((visibility("default")))
#define MINIMAL_FUNCTION(name)                                                                   \
  MINIMAL_EXPORT unsigned long name(const char*, unsigned long, RXSTRING*, const char*, RXSTRING* result) { \
    result->strptr[0] = '0';                                                                     \
    result->strlength = 1;                                                                       \
    return 0;                                                                                    \
  }

MINIMAL_FUNCTION(MINASSIGN)
MINIMAL_FUNCTION(MINCOUNT)
MINIMAL_FUNCTION(MINDROP)
MINIMAL_FUNCTION(MINOUT)
MINIMAL_FUNCTION(MINPARSE)
MINIMAL_FUNCTION(MINQENV)
MINIMAL_FUNCTION(MINQMETHOD)
MINIMAL_FUNCTION(MINSWAPIN)
MINIMAL_FUNCTION(MINSWAPOUT)
MINIMAL_FUNCTION(MINUTILS)
MINIMAL_FUNCTION(MINESCAPE)
MINIMAL_FUNCTION(MINDECODE)
MINIMAL_FUNCTION(MINREFUSED)  // what the three names without a function of their own call
MINIMAL_EXPORT unsigned long MINLOAD(const char*, unsigned long, RXSTRING*, const char*, RXSTRING* result);

MINIMAL_EXPORT unsigned long MINHTML(RXSTRING*, unsigned short*, RXSTRING* result) {
  result->strptr[0] = '0';
  result->strlength = 1;
  return 0;
}

namespace {

// The names and the functions as the package registers them.
struct Name {
  const char* name;
  RexxFunctionHandler* entry;
};
constexpr Name kNames[] = {
    {"MinAssign", MINASSIGN},      {"MinCount", MINCOUNT},     {"MinDrop", MINDROP},
    {"MinEscape", MINESCAPE},      {"MinLoad", MINLOAD},       {"MinOut", MINOUT},
    {"MinParse", MINPARSE},        {"MinQEnv", MINQENV},       {"MinQMethod", MINQMETHOD},
    {"MinSendMail", MINREFUSED},   {"MinSwapClose", MINREFUSED}, {"MinSwapIn", MINSWAPIN},
    {"MinSwapOpen", MINREFUSED},   {"MinSwapOut", MINSWAPOUT}, {"MinUtils", MINUTILS},
    {"MinDecode", MINDECODE},
};

void Fill(SHVBLOCK& block, const char* name, const char* value) {
  std::memset(&block, 0, sizeof block);
  block.shvname.strptr = const_cast<char*>(name);
  block.shvname.strlength = block.shvnamelen = std::strlen(name);
  block.shvvalue.strptr = const_cast<char*>(value);
  block.shvvalue.strlength = block.shvvaluelen = std::strlen(value);
  block.shvcode = RXSHV_SET;
}

}  // namespace

MINIMAL_EXPORT unsigned long MINLOAD(const char*, unsigned long, RXSTRING*, const char*, RXSTRING* result) {
  for (const Name& n : kNames) RexxRegisterFunctionExe(n.name, n.entry);
  RexxRegisterSubcomExe("MINHTML", MINHTML, nullptr);
  SHVBLOCK message[3];
  Fill(message[0], "VOQ_MSGI", "VOQLDF003I");
  Fill(message[1], "VOQ_RETC", "0");
  Fill(message[2], "VOQ_MTXT", "20 functions were loaded.");
  message[0].shvnext = &message[1];
  message[1].shvnext = &message[2];
  RexxVariablePool(message);
  result->strptr[0] = '0';
  result->strlength = 1;
  return 0;
}
