// URL-encoded form input (NAME=VALUE elements separated by "&"), split and
// decoded in place into FormItem records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/text.h"

namespace voq::input {

// The most request data the package decodes unless the site sets another
// bound (VOQ_MAX_FORM_DATA, at most 1 GB, which the 32-bit lengths of a
// FormItem hold).
inline constexpr size_t kMaxFormData = 4096;

// One element of a form, as each of its three producers makes it: the
// urlencoded decoding (DecodeFormData: the query string or a body), the
// cookies (DecodeCookies) and a multipart body (ReadMultipart). The layouts
// of VOQParse read every kind alike; what differs is where the bytes live,
// and so how the records are released.
//
//   name, nameLength  the name's bytes, not zero-terminated, upper-cased (a
//                     to z only), never decoded. Urlencoded and cookies:
//                     inside the caller's buffer, which must outlive the
//                     records. Multipart: inside the record's own block,
//                     after the value.
//   value, valueLength
//                     a block of valueLength + 1 bytes that the record owns,
//                     ending in a zero byte. Urlencoded: the decoded bytes up
//                     to the first decoded zero byte, zeros after it, while
//                     valueLength counts every decoded byte; null when
//                     valueLength is 0. Cookies: the value as sent; null when
//                     empty. Multipart: the value as sent, zero bytes and
//                     all, then the name; never null.
//   merged            0 as produced; the -F layout marks the records it has
//                     joined into an earlier one of the same name.
//
// An array of records holds exactly the count its producer returns, nothing
// after the last. Urlencoded and cookie records are released with
// ReleaseFormItems; multipart ones with their MultipartForm.
struct FormItem {
  char* name;
  char* value;
  uint32_t nameLength;
  uint32_t valueLength;
  uint8_t merged;
};

// Splits `data` (writable, zero-terminated, at most 1 GB, with room for one
// more character) into its elements, upper-casing names and decoding
// values in place; the buffer must outlive the records. Stores an array of
// `count` records in *items and returns the count, at least 1; the caller
// releases it with ReleaseFormItems. Returns -1 when
// memory runs out: *items is then untouched and nothing remains allocated.
int DecodeFormData(char* data, FormItem** items);

// The number of elements DecodeFormData makes of the `size` characters at
// `data`: one more than the "&"s among them. Found before decoding, so that
// a form with too many is refused before its records are made.
size_t CountFormElements(const char* data, size_t size);

// Releases every value buffer of the `count` records, then the array.
void ReleaseFormItems(FormItem* items, int count);

// A "%" and its two digits are read by the package's one PercentByte
// (frame/text.h).
using voq::PercentByte;

}  // namespace voq::input
