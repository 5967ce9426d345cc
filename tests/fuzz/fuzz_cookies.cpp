// The cookie header split over any header, with any one allocation failing:
// the pairs are exactly what the plainest reading of the rules gives, every
// name lies in the caller's buffer, and a failure leaves nothing allocated
// and the out-parameter alone.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/cookies.h"
#include "platform/memory.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using Pair = std::pair<std::string, std::string>;

// Strips spaces and tabs at both ends only: for "  a b\t" begin is 2 and the last kept index 4,
// giving the three characters "a b". Text of blanks alone becomes empty.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Splits at every semicolon, even between quotes: a="x;y" gives the name A with the value "x, its
// quote kept, and then the name Y" with an empty value. Duplicate names stay separate pairs, in
// header order.
std::vector<Pair> Model(const std::string& header) {
  std::vector<Pair> pairs;
  size_t start = 0;
  // Equality lets an empty last piece through, which is then skipped; start moves to size + 1
  // after the last piece, which ends the loop.
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = Trim(header.substr(start, end - start));
    start = end + 1;
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    // Without an equals sign the npos length takes the whole pair as the name; "=v" still counts,
    // with an empty name.
    std::string name = Trim(pair.substr(0, equals));
    std::string value = equals == std::string::npos ? "" : Trim(pair.substr(equals + 1));
    // The size test keeps a lone quote from serving as both ends. One layer is removed and blanks
    // inside it stay.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    pairs.emplace_back(name, value);
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The low seven bits number the allocation that fails, 0 meaning none; the top bit extends the
  // failure to all later ones. 0x83 fails the third and every one after it.
  long fail_at = data[0] & 0x7F;
  bool persistent = data[0] & 0x80;
  std::string header(reinterpret_cast<const char*>(data + 1), size - 1);
  header = header.substr(0, header.find('\0'));

  size_t length = header.size();
  std::unique_ptr<char[]> buffer(new char[length + 2]);
  std::memcpy(buffer.get(), header.c_str(), length + 1);
  long before = voq::allocation_faults().outstanding;
  voq::input::FormItem sentinel{};
  // Pointing at a local item makes any write to the out-parameter on failure detectable.
  voq::input::FormItem* items = &sentinel;
  voq::allocation_faults().Arm(fail_at, persistent);
  int count = voq::input::DecodeCookies(buffer.get(), &items);
  // Only the decoder runs between Arm and Disarm, so the model's work below can neither fail nor
  // be counted.
  long attempted = voq::allocation_faults().count;
  voq::allocation_faults().Disarm();
  if (count == -1) {
    // Failure is accepted only if one was requested and the decoder got as far as that allocation.
    FUZZ_CHECK(fail_at != 0 && attempted >= fail_at);
    FUZZ_CHECK(items == &sentinel);
    FUZZ_CHECK(voq::allocation_faults().outstanding == before);
    return 0;
  }
  std::vector<Pair> expected = Model(header);
  FUZZ_CHECK(count == static_cast<int>(expected.size()));
  for (int i = 0; i < count; ++i) {
    const voq::input::FormItem& item = items[i];
    FUZZ_CHECK(item.name >= buffer.get() && item.name + item.nameLength <= buffer.get() + length);
    FUZZ_CHECK(std::string(item.name, item.nameLength) == expected[i].first);
    // "a" and "a=" look alike here: both have a null value of length zero.
    FUZZ_CHECK((item.value == nullptr) == (item.valueLength == 0));
    FUZZ_CHECK(std::string(item.value ? item.value : "", item.valueLength) == expected[i].second);
    if (item.value != nullptr) FUZZ_CHECK(item.value[item.valueLength] == '\0');
  }
  // One zeroed item follows the counted ones as an end mark, so it must be read before the
  // release.
  const voq::input::FormItem& last = items[count];
  FUZZ_CHECK(last.name == nullptr && last.value == nullptr && last.nameLength == 0 && last.valueLength == 0);
  voq::input::ReleaseFormItems(items, count);
  FUZZ_CHECK(voq::allocation_faults().outstanding == before);
  return 0;
}
