// Extension: the request's cookies (the HTTP_COOKIE header), split into
// FormItem records as form data is.
#pragma once

#include "input/form_decode.h"

namespace voq::input {

// Splits `header` (writable, zero-terminated, at most 1 GB, with room for
// one more character) into its NAME=value pairs: pairs are separated by ";",
// blanks around a pair and around its "=" are not part of it, an empty pair
// is no element, names are upper-cased (only a to z) and values are taken as
// sent, with one pair of double quotes around a value removed. Nothing is
// decoded. A pair without "=" is a name without a value. Stores an array in
// *items and returns the count of its records, 0 for a header without
// pairs; -1 when memory runs out, with *items untouched and
// nothing allocated. Release the records with ReleaseFormItems.
int DecodeCookies(char* header, FormItem** items);

}  // namespace voq::input
