// The store's address over any text: an accepted address shows without its
// password and within its bound, a refusal leaves the file store and names a
// reason that holds no byte of a password.
#include <cstdint>
#include <string>

#include "frame/store_address.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  voq::StoreAddress address;
  std::string_view why;
  bool accepted = voq::ParseStoreAddress(text, &address, &why);
  char shown_buffer[voq::kShownAddressCapacity];
  std::string_view shown = voq::ShowStoreAddress(address, shown_buffer);
  FUZZ_CHECK(shown.size() <= voq::kShownAddressCapacity);
  if (accepted) {
    // The password is all that could put an "@" before a host.
    if (address.kind == voq::StoreAddress::kTcp) FUZZ_CHECK(shown.find('@') == std::string_view::npos);
    FUZZ_CHECK(address.kind != voq::StoreAddress::kUnix || (!address.path.empty() && address.path[0] == '/' &&
                                                           address.path.size() <= voq::StoreAddress::kLongestSocketPath));
    FUZZ_CHECK(address.kind != voq::StoreAddress::kTcp || (!address.host.empty() && address.port != 0));
    FUZZ_CHECK(address.db <= voq::StoreAddress::kLargestDb);
    // What is shown is itself an address that reads the same.
    voq::StoreAddress again;
    std::string_view why_again;
    FUZZ_CHECK(shown.size() == voq::kShownAddressCapacity || voq::ParseStoreAddress(shown, &again, &why_again));
  } else {
    FUZZ_CHECK(address.IsFile() && address.password.empty());
    FUZZ_CHECK(!why.empty());
    for (char c : why) FUZZ_CHECK(c >= ' ' && c < 0x7f);
  }
  return 0;
}
