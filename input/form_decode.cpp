#include "input/form_decode.h"

#include <cstring>

#include "frame/voqserv.h"
#include "platform/memory.h"

namespace voq::input {

namespace {

constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of each byte as a hexadecimal digit, 0xFF for any other byte.
struct HexTable {
  unsigned char value[256];
  constexpr HexTable() : value() {
    for (int c = 0; c < 256; ++c) {
      int v = HexDigitValue(static_cast<char>(c));
      value[c] = static_cast<unsigned char>(v < 0 ? 0xFF : v);
    }
  }
};
constexpr HexTable kHex;

// Decodes the `length` characters of a value in place and returns the number
// of bytes written; the write position never passes the read position, and
// text[length] is the element's ending "&".
size_t DecodeValueInPlace(char* text, size_t length) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t read = 0;
  size_t write = 0;
  while (read < length) {
    unsigned char c = in[read];
    if (c == '+') {
      text[write++] = ' ';
      read += 1;
      continue;
    }
    if (c == '%') {
      // text[length] is the ending "&", which is no digit: the digits never
      // reach past the element.
      unsigned high = kHex.value[in[read + 1]];
      if (high != 0xFF) {
        unsigned low = kHex.value[in[read + 2]];
        if (low != 0xFF) {
          text[write++] = static_cast<char>(high * 16 + low);
          read += 3;
          continue;
        }
      }
      // A "%" without two hexadecimal digits after it stands as it is, as
      // browsers, proxies and every other reader of the form keep it: the
      // package must read a request the way the filters in front of it do.
    }
    text[write++] = static_cast<char>(c);
    read += 1;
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

int PercentByte(const char* text) {
  unsigned high = kHex.value[static_cast<unsigned char>(text[0])];
  if (high == 0xFF) return -1;
  unsigned low = kHex.value[static_cast<unsigned char>(text[1])];
  return low == 0xFF ? -1 : static_cast<int>(high * 16 + low);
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
