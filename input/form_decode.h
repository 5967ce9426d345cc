// URL-encoded form input (NAME=VALUE elements separated by "&"), split and
// decoded in place into FormItem records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace voq::input {

// The most request data the package decodes unless the site sets another
// bound (VOQ_MAX_FORM_DATA, at most 1 GB, which the 32-bit lengths of a
// FormItem hold).
inline constexpr size_t kMaxFormData = 4096;

// One element of the input.
struct FormItem {
  char* name;            // inside the caller's buffer; not terminated, followed by "=" or "&"
  char* value;           // own zero-filled buffer of valueLength + 1 bytes; null when valueLength is 0
  uint32_t nameLength;   // upper-cased, never URL-decoded
  uint32_t valueLength;  // every decoded byte, those after a decoded zero byte included
  uint8_t merged;        // 0 as returned; the -F output marks the records it has taken
};

// Splits `data` (writable, zero-terminated, at most 1 GB, with room for one
// more character) into its elements, upper-casing names and decoding
// values in place; the buffer must outlive the records. Stores an array of
// count + 1 records (the last all zero) in *items and returns the count, at
// least 1; the caller releases it with ReleaseFormItems. Returns -1 when
// memory runs out: *items is then untouched and nothing remains allocated.
int DecodeFormData(char* data, FormItem** items);

// The number of elements DecodeFormData makes of the `size` characters at
// `data`: one more than the "&"s among them. Found before decoding, so that
// a form with too many is refused before its records are made.
size_t CountFormElements(const char* data, size_t size);

// Releases every value buffer of the `count` records, then the array.
void ReleaseFormItems(FormItem* items, int count);

// The byte that a "%" stands for, from the two hexadecimal digits (of either
// case) that follow it; -1 unless both are there, and the "%" then stands for
// itself. `text` must end in a character that is no hexadecimal digit (a zero
// byte or "&" will do); the second character is read only after a digit.
int PercentByte(const char* text);

}  // namespace voq::input
