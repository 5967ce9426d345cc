// What a session reads from outside: the Cookie header (the session's id
// among its pairs) and a session file (which a full disk may cut short). The
// first byte picks which. An id is taken only in the one form the package
// writes; a file's entries are taken whole or not at all, with every value
// inside the file's bytes, and what is taken writes back byte for byte.
#include <cstdint>
#include <string>

#include "state/file_session_store.h"
#include "state/session.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool IsBase64Url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void CheckCookie(std::string_view header) {
  std::string_view value;
  if (!voq::state::FindCookie(header, "VOQSID", &value)) return;
  FUZZ_CHECK(value.data() >= header.data() && value.data() + value.size() <= header.data() + header.size());
  FUZZ_CHECK(value.find(';') == std::string_view::npos);
  if (!voq::state::IsSessionIdForm(value)) return;
  FUZZ_CHECK(value.size() == voq::state::kSessionIdSize);
  for (char c : value) FUZZ_CHECK(IsBase64Url(c));
}

void CheckFile(std::string_view bytes) {
  voq::state::SessionTimes times;
  voq::state::SessionValues values;
  if (voq::state::ParseSessionFile(bytes, &times, &values) != voq::state::SessionValues::Taken::kTaken) {
    FUZZ_CHECK(values.empty());
    return;
  }
  voq::Buffer again;
  FUZZ_CHECK(voq::state::SerializeSession(times, values, again));
  FUZZ_CHECK(again.view() == bytes);
  size_t total = 0;
  voq::state::SessionValues::Entry e;
  for (size_t at = 0; values.Next(&at, &e);) total += e.name.size() + e.value.size();
  FUZZ_CHECK(total <= bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1)
    CheckFile(rest);
  else
    CheckCookie(rest);
  return 0;
}
