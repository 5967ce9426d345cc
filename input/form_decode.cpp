#include "input/form_decode.h"

#include <cstring>

#include "frame/voqserv.h"
#include "platform/memory.h"

namespace voq::input {

namespace {

// Decodes the `length` characters of a value in place and returns the number
// of bytes written; the write position never passes the read position, and
// text[length] is the element's ending "&".
size_t DecodeValueInPlace(char* text, size_t length) {
  size_t read = 0;
  size_t write = 0;
  while (read < length) {
    // Most characters stand for themselves: find the next that does not
    // (text[length] is "&", so the search never leaves the element) and move
    // the stretch before it in one piece, when it has to move at all.
    size_t plain = std::strcspn(text + read, "+%&");
    if (plain > length - read) plain = length - read;
    if (write != read && plain != 0) std::memmove(text + write, text + read, plain);
    read += plain;
    write += plain;
    if (read >= length) break;
    char c = text[read];
    if (c == '+') {
      text[write++] = ' ';
      read += 1;
    } else if (int byte; c == '%' && (byte = PercentByte(text + read + 1)) >= 0) {
      // text[length] is the ending "&", which is no digit: the digits never
      // reach past the element.
      text[write++] = static_cast<char>(byte);
      read += 3;
    } else {
      // Anything else, a "%" without two hexadecimal digits after it
      // included, stands as it is, as browsers, proxies and every other
      // reader of the form keep it: the package must read a request the
      // way the filters in front of it do.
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
  item->nameLength = static_cast<uint32_t>(cursor - element);
  if (cursor == end) return true;  // no "=": no value

  char* value = cursor + 1;
  size_t written = DecodeValueInPlace(value, static_cast<size_t>(end - value));
  if (written == 0) return true;
  auto* copy = static_cast<char*>(AllocateUnfilled(written + 1));
  if (copy == nullptr) return false;
  // A decoded zero byte ends the value for every later reader; the length
  // still counts all that was decoded, and zeros fill the rest.
  size_t kept = strnlen(value, written);
  std::memcpy(copy, value, kept);
  std::memset(copy + kept, 0, written + 1 - kept);
  item->value = copy;
  item->valueLength = static_cast<uint32_t>(written);
  return true;
}

}  // namespace

size_t CountFormElements(const char* data, size_t size) {
  size_t count = 1;
  for (const char* end = data + size; (data = static_cast<const char*>(std::memchr(data, '&', end - data))); ++data)
    ++count;
  return count;
}

int DecodeFormData(char* data, FormItem** items) {
  size_t size = std::strlen(data);
  data[size++] = '&';  // every element, the last one included, now ends in "&"
  data[size] = '\0';

  int count = 0;
  for (const char* amp = data; (amp = static_cast<const char*>(std::memchr(amp, '&', data + size - amp))); ++amp)
    ++count;

  auto* records = static_cast<FormItem*>(Allocate(static_cast<size_t>(count) * sizeof(FormItem)));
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
