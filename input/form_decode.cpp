#include "input/form_decode.h"

#include <cstring>

#include "frame/voqserv.h"
#include "platform/memory.h"

namespace voq::input {

namespace {

// The white space that the conversion skips: the C locale's, whatever locale
// the interpreter runs in.
constexpr bool IsConversionSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the `length` characters of a value in place and returns the number
// of bytes written; the write position never passes the read position, and
// text[length] is the element's ending "&".
size_t DecodeValueInPlace(char* text, size_t length) {
  size_t read = 0;
  size_t write = 0;
  while (read < length) {
    char c = text[read];
    if (c == '+') {
      text[write++] = ' ';
      read += 1;
    } else if (c == '%') {
      // No hexadecimal digit after the "%" (as in "100%" or "%zz"): the "%"
      // itself stands, so text that a browser did not encode survives.
      int byte = PercentByte(text + read + 1);
      text[write++] = byte < 0 ? '%' : static_cast<char>(byte);
      // A "%" always consumes three characters, hex or not; one among the
      // last two thereby ends the value.
      read += 3;
    } else {
      text[write++] = c;
      read += 1;
    }
  }
  return write;
}

// Fills `item` from the element that starts at `element` and ends at the "&"
// at `end`. False when memory for the value runs out.
bool DecodeElement(char* element, char* end, FormItem* item) {
  char* cursor = element;
  for (; cursor < end && *cursor != '='; ++cursor) *cursor = UpperAscii(*cursor);
  item->name = element;
  item->nameLength = static_cast<uint16_t>(cursor - element);
  if (cursor == end) return true;  // no "=": no value

  char* value = cursor + 1;
  size_t written = DecodeValueInPlace(value, static_cast<size_t>(end - value));
  if (written == 0) return true;
  auto* copy = static_cast<char*>(Allocate(written + 1));
  if (copy == nullptr) return false;
  // A decoded zero byte ends the value for every later reader; the length
  // still counts all that was decoded.
  std::memcpy(copy, value, strnlen(value, written));
  item->value = copy;
  item->valueLength = static_cast<uint16_t>(written);
  return true;
}

}  // namespace

int PercentByte(const char* text) {
  while (IsConversionSpace(*text)) ++text;
  int width = 2;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
    --width;
  }
  // A "0x" prefix would need the whole width, leaving no digit after it: the
  // conversion then reads the "0" alone, which the loop does as well.
  unsigned value = 0;
  int digits = 0;
  for (int d; digits < width && (d = HexDigitValue(text[digits])) >= 0; ++digits) value = value * 16 + d;
  if (digits == 0) return -1;
  if (negative) value = 0u - value;  // as the unsigned conversion stores it: "-1" is 0xFF in its low byte
  return static_cast<int>(value & 0xFF);
}

int DecodeFormData(char* data, FormItem** items) {
  size_t size = std::strlen(data);
  data[size++] = '&';  // every element, the last one included, now ends in "&"
  data[size] = '\0';

  int count = 0;
  for (const char* amp = data; (amp = static_cast<const char*>(std::memchr(amp, '&', data + size - amp))); ++amp)
    ++count;

  auto* records = static_cast<FormItem*>(Allocate((static_cast<size_t>(count) + 1) * sizeof(FormItem)));
  if (records == nullptr) return -1;
  char* element = data;
  for (int i = 0; i < count; ++i) {
    auto* end = static_cast<char*>(std::memchr(element, '&', static_cast<size_t>(data + size - element)));
    if (!DecodeElement(element, end, &records[i])) {
      ReleaseFormItems(records, i);
      return -1;
    }
    element = end + 1;
  }
  *items = records;
  return count;
}

void ReleaseFormItems(FormItem* items, int count) {
  if (items == nullptr) return;
  for (int i = 0; i < count; ++i) Release(items[i].value);
  Release(items);
}

}  // namespace voq::input
