// voqserv-sweep DATA_DRIVE...: removes every expired session file under each
// data drive's VOQ\SESSIONS and says how many, one line a drive. For cron
// and the package's systemd timer; the saves of VOQSession sweep a share of
// the store as they go, so this only catches what quiet sites leave.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "state/file_session_store.h"

namespace {

constexpr const char kUsage[] =
    "usage: voqserv-sweep DATA_DRIVE...\n"
    "Removes the expired sessions under each DATA_DRIVE/VOQ/SESSIONS (the\n"
    "directory that VOQ_DRIVE names for the site's programs) and prints how\n"
    "many it removed from each.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    voq::state::FileSessionStore store;
    if (!store.SetDataDrive(argv[i])) {
      std::fprintf(stderr, "voqserv-sweep: %s: the path is too long\n", argv[i]);
      status = 1;
      continue;
    }
    size_t removed = store.Sweep(std::time(nullptr), 0, 1);
    std::printf("%zu expired sessions removed from %s/VOQ/SESSIONS\n", removed, argv[i]);
  }
  return status;
}
