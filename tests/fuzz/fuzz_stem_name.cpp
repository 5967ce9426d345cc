// Stem-name checking over any argument: an accepted name is upper case, ends
// in ".", and is no longer than the limit allows; a refusal always sets
// message 40 or 41 with code 8.
#include <cstdint>
#include <string>

#include "frame/stem.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t longest = 15 + (data[0] & 1);
  std::string_view arg(reinterpret_cast<const char*>(data + 1), size - 1);
  long before = voq::allocation_faults().outstanding;

  voq::testing::FakePool pool;
  voq::StemName stem;
  bool accepted = voq::CheckStemName(pool, arg, longest, "VOQ_OUT.", &stem);
  if (accepted) {
    std::string_view name = stem.view();
    FUZZ_CHECK(!name.empty() && name.back() == '.');
    FUZZ_CHECK(name.size() <= longest + 1);
    for (char c : name) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
    FUZZ_CHECK(pool.sends.empty());
  } else {
    FUZZ_CHECK(pool.Get("VOQ_RETC") == std::string("8"));
    std::string id = pool.Get("VOQ_MSGI").value_or("");
    FUZZ_CHECK(id == "VOQVOQ040E" || id == "VOQVOQ041E");
  }
  FUZZ_CHECK(voq::allocation_faults().outstanding == before);
  return 0;
}
