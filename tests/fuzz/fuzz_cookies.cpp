// The cookie header split over any header, with any one allocation failing:
// the pairs are exactly what the plainest reading of the rules gives (and so
// their count, which VOQParse holds against its bound on pairs), every name
// lies in the caller's buffer, and a failure leaves nothing allocated and the
// out-parameter alone.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/cookies.h"
#include "platform/memory.h"
#include "tests/fuzz/form_model.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using Pair = std::pair<std::string, std::string>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  long fail_at = data[0] & 0x7F;
  bool persistent = data[0] & 0x80;
  std::string header(reinterpret_cast<const char*>(data + 1), size - 1);
  header = header.substr(0, header.find('\0'));

  size_t length = header.size();
  std::unique_ptr<char[]> buffer(new char[length + 2]);
  std::memcpy(buffer.get(), header.c_str(), length + 1);
  long before = voq::allocation_faults().outstanding;
  voq::input::FormItem sentinel{};
  voq::input::FormItem* items = &sentinel;
  voq::allocation_faults().Arm(fail_at, persistent);
  int count = voq::input::DecodeCookies(buffer.get(), &items);
  long attempted = voq::allocation_faults().count;
  voq::allocation_faults().Disarm();
  if (count == -1) {
    FUZZ_CHECK(fail_at != 0 && attempted >= fail_at);
    FUZZ_CHECK(items == &sentinel);
    FUZZ_CHECK(voq::allocation_faults().outstanding == before);
    return 0;
  }
  std::vector<Pair> expected = voq::fuzz::CookieModel(header);
  FUZZ_CHECK(count == static_cast<int>(expected.size()));
  for (int i = 0; i < count; ++i) {
    const voq::input::FormItem& item = items[i];
    FUZZ_CHECK(item.name >= buffer.get() && item.name + item.nameLength <= buffer.get() + length);
    FUZZ_CHECK(std::string(item.name, item.nameLength) == expected[i].first);
    FUZZ_CHECK((item.value == nullptr) == (item.valueLength == 0));
    FUZZ_CHECK(std::string(item.value ? item.value : "", item.valueLength) == expected[i].second);
    if (item.value != nullptr) FUZZ_CHECK(item.value[item.valueLength] == '\0');
  }
  voq::input::ReleaseFormItems(items, count);
  FUZZ_CHECK(voq::allocation_faults().outstanding == before);
  return 0;
}
