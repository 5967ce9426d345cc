#include "platform/sha256.h"

#include <dlfcn.h>

#include <cstdint>

namespace voq::platform {

namespace {

// nettle's context is 112 bytes on every ABI it is built for; room for more
// costs nothing, and its layout is the library's alone.
struct alignas(16) Context {
  unsigned char bytes[256];
};

using InitFn = void (*)(void*);
using UpdateFn = void (*)(void*, size_t, const uint8_t*);
using DigestFn = void (*)(void*, size_t, uint8_t*);

struct Nettle {
  enum State : uint8_t { kUntried, kLoaded, kMissing };
  State state = kUntried;
  InitFn init = nullptr;
  UpdateFn update = nullptr;
  DigestFn digest = nullptr;
};

// Constant-initialised; the handle is never closed (the library stays for the
// process, as the loader keeps it anyway).
Nettle nettle;

bool LoadNettle() {
  if (nettle.state != Nettle::kUntried) return nettle.state == Nettle::kLoaded;
  nettle.state = Nettle::kMissing;
  void* handle = dlopen(kSha256Library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  nettle.init = reinterpret_cast<InitFn>(dlsym(handle, "nettle_sha256_init"));
  nettle.update = reinterpret_cast<UpdateFn>(dlsym(handle, "nettle_sha256_update"));
  nettle.digest = reinterpret_cast<DigestFn>(dlsym(handle, "nettle_sha256_digest"));
  if (nettle.init == nullptr || nettle.update == nullptr || nettle.digest == nullptr) return false;
  nettle.state = Nettle::kLoaded;
  return true;
}

}  // namespace

bool Sha256(std::string_view text, unsigned char out[kSha256Size]) {
  if (!LoadNettle()) return false;
  Context context;
  nettle.init(&context);
  nettle.update(&context, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  nettle.digest(&context, kSha256Size, out);
  return true;
}

}  // namespace voq::platform
