#include "state/safe_name.h"

#include <cstring>

namespace voq::state {

namespace {

bool IsSafeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

constexpr std::string_view kFallback = "upload";
constexpr size_t kLongestKeptExtension = 16;

}  // namespace

size_t SafeFileName(std::string_view client, char* out) {
  // Browsers send a bare name; some older ones the whole client path.
  size_t slash = client.find_last_of("/\\");
  if (slash != std::string_view::npos) client.remove_prefix(slash + 1);
  char made[kLongestSafeName * 4];
  size_t size = 0;
  bool replaced = false;  // the last byte written stands for unsafe ones
  for (char c : client) {
    if (size == sizeof made) break;
    if (IsSafeByte(c)) {
      made[size++] = c;
      replaced = false;
    } else if (!replaced) {
      made[size++] = '_';
      replaced = true;
    }
  }
  // No hidden file, and no name that is only what stood for unsafe bytes.
  size_t start = 0;
  while (start < size && (made[start] == '.' || made[start] == '_')) ++start;
  std::string_view name(made + start, size - start);
  if (name.empty() || name == "-") name = kFallback;
  if (name.size() > kLongestSafeName) {
    size_t dot = name.rfind('.');
    size_t ext = dot != std::string_view::npos && dot > 0 ? name.size() - dot : 0;
    if (ext > kLongestKeptExtension) ext = 0;
    std::memcpy(out, name.data(), kLongestSafeName - ext);
    std::memcpy(out + kLongestSafeName - ext, name.data() + name.size() - ext, ext);
    return kLongestSafeName;
  }
  std::memcpy(out, name.data(), name.size());
  return name.size();
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace voq::state
