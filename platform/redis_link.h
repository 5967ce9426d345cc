// The link to a Redis server, through libhiredis, which is loaded with
// dlopen at the first command: a process that never uses the store maps no
// client library.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "platform/store_link.h"

namespace voq::platform {

// One connection, kept from command to command. Rules:
// 1. It is opened at the first command that needs it and kept; it belongs
//    to the process that opened it: in a child of a fork (a pool's worker)
//    the inherited one is closed unused and a new one opened.
// 2. It is opened again after any failure, and for settings other than
//    those it was opened with (another store, database, password or
//    password file): a request of one site never rides on the connection
//    another site's password opened.
// 3. After a failure the link rests for the settings' retry_ms: commands in
//    that time fail at once, without touching the network.
// 4. SIGPIPE is held back while a command writes, so that a store that went
//    away cannot end the process.
// Constant-initialised and trivially destructible, so that it can live in
// the process state; Close releases what it holds.
class RedisLink final : public StoreLink {
 public:
  LinkOutcome Run(const StoreSettings& settings, size_t argc, const char* const* argv, const size_t* lengths,
                  StoreReply* reply, bool rest = true) override;
  std::string_view Failure() const override { return std::string_view(failure_, failure_size_); }
  std::string_view Item(size_t i) const override;
  void Close();

 private:
  static constexpr size_t kKeyCapacity = 4096;

  bool Open(const StoreSettings& settings);
  bool SameKey(const StoreSettings& settings) const;
  void SetKey(const StoreSettings& settings);
  bool Authenticate(const StoreSettings& settings);
  bool Select(const StoreSettings& settings);
  LinkOutcome Command(size_t argc, const char* const* argv, const size_t* lengths, StoreReply* reply);
  LinkOutcome Fail(LinkOutcome outcome, const StoreSettings& settings);
  void SetFailure(const char* a, const char* b = nullptr);

  void ForgetReply();

  void* context_ = nullptr;  // the library's redisContext
  void* reply_ = nullptr;    // the last reply, kept for Item until the next command
  pid_t pid_ = 0;            // the process that opened it
  char key_[kKeyCapacity] = {};
  size_t key_size_ = 0;
  long long rest_until_ms_ = 0;
  char failure_[192] = {};
  size_t failure_size_ = 0;
};

// Whether libhiredis is mapped into this process (for the tests of "a
// program under the file store maps no client library").
bool StoreLibraryLoaded();

}  // namespace voq::platform
