#include "input/cookies.h"

#include <cstring>

#include "frame/voqserv.h"
#include "platform/memory.h"

namespace voq::input {

namespace {

// The pair between `begin` and `end` without the blanks around it.
void TrimPair(char** begin, char** end) {
  std::string_view pair = Trim(std::string_view(*begin, static_cast<size_t>(*end - *begin)));
  *begin += pair.data() - *begin;
  *end = *begin + pair.size();
}

// Fills `item` from the trimmed, non-blank pair between `begin` and `end`.
// False when memory for the value runs out.
bool TakePair(char* begin, char* end, FormItem* item) {
  char* equals = static_cast<char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
  char* name_end = equals != nullptr ? equals : end;
  char* value = equals != nullptr ? equals + 1 : end;
  while (name_end > begin && IsBlank(name_end[-1])) --name_end;
  while (value < end && IsBlank(*value)) ++value;
  if (end - value >= 2 && *value == '"' && end[-1] == '"') {
    ++value;
    --end;
  }
  UpperInPlace(begin, static_cast<size_t>(name_end - begin));
  item->name = begin;
  item->nameLength = static_cast<uint32_t>(name_end - begin);
  size_t length = static_cast<size_t>(end - value);
  if (length == 0) return true;
  auto* copy = static_cast<char*>(Allocate(length + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, value, length);
  item->value = copy;
  item->valueLength = static_cast<uint32_t>(length);
  return true;
}

}  // namespace

int DecodeCookies(char* header, FormItem** items) {
  size_t size = std::strlen(header);
  char* const end_of_header = header + size;

  // A record for each pair there can be (blank pairs take none, so the last
  // records may stay unused).
  size_t pairs = 1;
  for (const char* c = header; (c = std::strchr(c, ';')) != nullptr; ++c) ++pairs;
  auto* records = static_cast<FormItem*>(Allocate(pairs * sizeof(FormItem)));
  if (records == nullptr) return -1;
  int i = 0;
  for (char* pair = header; pair <= end_of_header;) {
    char* next = std::strchr(pair, ';');  // the header ends at its zero byte
    char* end = next != nullptr ? next : end_of_header;
    char* begin = pair;
    pair = end + 1;
    TrimPair(&begin, &end);
    if (end <= begin) continue;  // a blank pair (TrimPair leaves begin <= end)

    if (!TakePair(begin, end, &records[i++])) {
      ReleaseFormItems(records, i);
      return -1;
    }
  }
  *items = records;
  return i;
}

}  // namespace voq::input
