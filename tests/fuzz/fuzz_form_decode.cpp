// Form data decoding over any request data, with any one allocation failing:
// the records are exactly what the decoding rules give, every name lies in
// the caller's buffer, no value is longer than the text it was decoded from,
// and a failure leaves nothing allocated and the out-parameter alone.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/form_decode.h"
#include "platform/memory.h"
#include "tests/fuzz/form_model.h"
#include "tests/fuzz/fuzz_check.h"

using voq::input::DecodeFormData;
using voq::input::FormItem;
using voq::input::kMaxFormData;

using Element = voq::fuzz::FormElement;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the allocation that fails (0: none; the top bit:
  // every one from it on); the rest, up to its first zero byte, is the data.
  long fail_at = data[0] & 0x7F;
  bool persistent = data[0] & 0x80;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  input = input.substr(0, input.find('\0'));
  if (input.size() > kMaxFormData) input.resize(kMaxFormData);

  // Exactly the room the caller must give: the data, the "&", the zero byte.
  size_t length = input.size();
  std::unique_ptr<char[]> buffer(new char[length + 2]);
  std::memcpy(buffer.get(), input.c_str(), length + 1);
  char* const first = buffer.get();
  char* const amp = first + length;  // where the appended "&" goes

  long before = voq::allocation_faults().outstanding;
  FormItem sentinel{};
  FormItem* items = &sentinel;
  voq::allocation_faults().Arm(fail_at, persistent);
  int count = DecodeFormData(first, &items);
  long attempted = voq::allocation_faults().count;
  voq::allocation_faults().Disarm();

  FUZZ_CHECK(*amp == '&' && amp[1] == '\0');
  if (count == -1) {
    FUZZ_CHECK(fail_at != 0 && attempted >= fail_at);
    FUZZ_CHECK(items == &sentinel);
    FUZZ_CHECK(voq::allocation_faults().outstanding == before);
    return 0;
  }

  std::vector<Element> expected = voq::fuzz::FormModel(input);
  FUZZ_CHECK(count == static_cast<int>(expected.size()));
  FUZZ_CHECK(items != &sentinel && items != nullptr);
  for (int i = 0; i < count; ++i) {
    const FormItem& item = items[i];
    const Element& e = expected[static_cast<size_t>(i)];
    FUZZ_CHECK(item.name >= first && item.name + item.nameLength <= amp);
    FUZZ_CHECK(item.name[item.nameLength] == '=' || item.name[item.nameLength] == '&');
    FUZZ_CHECK(std::string(item.name, item.nameLength) == e.name);
    FUZZ_CHECK(item.valueLength <= e.encoded);
    FUZZ_CHECK(item.valueLength == e.value.size());
    FUZZ_CHECK((item.value == nullptr) == (item.valueLength == 0));
    if (item.value != nullptr) {
      // The buffer holds the value up to a decoded zero byte, then zeros.
      std::string held = e.value.substr(0, e.value.find('\0'));
      FUZZ_CHECK(std::memcmp(item.value, held.data(), held.size()) == 0);
      for (size_t k = held.size(); k <= item.valueLength; ++k) FUZZ_CHECK(item.value[k] == '\0');
    }
    FUZZ_CHECK(item.merged == 0);
  }

  voq::input::ReleaseFormItems(items, count);
  FUZZ_CHECK(voq::allocation_faults().outstanding == before);
  return 0;
}
