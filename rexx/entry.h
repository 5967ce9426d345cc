// The package's functions by address, for registration: the interpreter
// then calls them without looking anything up in the library.
#pragma once

#include "rexx/saa.h"

namespace voq::rexx {

// The function that a name of the function list is registered with, found
// by the name in any case; null for a name the package does not register.
RexxFunctionHandler* FunctionFor(const char* name);

// The handler of the HTML command environment.
RexxSubcomHandler* HtmlHandler();

}  // namespace voq::rexx
