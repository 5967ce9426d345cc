// voqserv-fcgi: a FastCGI responder that runs REXX CGI programs in a pool
// of worker processes, each embedding the interpreter.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fcgi/environment.h"
#include "fcgi/listen.h"
#include "fcgi/log.h"
#include "fcgi/master.h"
#include "fcgi/options.h"
#include "fcgi/pid_file.h"
#include "fcgi/worker.h"

#ifndef VOQ_VERSION
#define VOQ_VERSION "1.0.0"
#endif

#ifndef VOQ_REGINA_ADDON_DIR
// Used when REGINA_ADDON_DIR is unset or empty.
#define VOQ_REGINA_ADDON_DIR "/usr/lib/x86_64-linux-gnu/regina-rexx/3.6"
#endif

extern char** environ;

namespace {

// A command line that cannot run: said plainly, before anything started.
int Fail(const std::string& message, int status = 1) {
  std::fprintf(stderr, "voqserv-fcgi: %s\n", message.c_str());
  return status;
}

// A start that failed: the pool's first log line.
int FailToStart(const std::string& message) {
  // The message goes in as an argument, so a percent sign in a path is not read as a format.
  voq::fcgi::Log(voq::fcgi::Level::kError, nullptr, 0, "%s", message.c_str());
  return 1;
}

unsigned Processors() {
  // The affinity mask comes first: a pool bound to 2 of 16 processors gets 2 workers, not 16.
  // Should both queries fail the result is 1, never 0.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Descriptors 0 to 2 are always something, so that nothing opened later
  // takes their place.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);

  voq::fcgi::Options options;
  std::string message;
  switch (voq::fcgi::ParseOptions(argc, argv, options, message)) {
    case voq::fcgi::Parsed::kHelp:
      std::fputs(voq::fcgi::Usage().c_str(), stdout);
      return 0;
    case voq::fcgi::Parsed::kVersion:
      std::printf("voqserv-fcgi %s\n", VOQ_VERSION);
      return 0;
    case voq::fcgi::Parsed::kError:
      return Fail(message + " (--help lists the options)", 2);
    case voq::fcgi::Parsed::kRun:
      break;
  }
  if (options.workers == 0) options.workers = Processors();

  voq::fcgi::WorkerSetup setup;
  setup.options = &options;
  if (geteuid() == 0) {
    if (options.user.empty() && !options.allow_root)
      return Fail("started as root: give --user NAME for the workers to run programs as, "
                  "or --allow-root to run them as root");
    if (!options.user.empty()) {
      struct passwd* user = getpwnam(options.user.c_str());
      if (!user) return Fail("--user: no user " + options.user);
      // The number is compared, not the name, so another account with user id 0 counts as root
      // too.
      if (user->pw_uid == 0 && !options.allow_root)
        return Fail("--user " + options.user +
                    " is root: give --allow-root to run programs as root");
      setup.switch_user = true;
      // Copied out at once, since a later getpwnam may overwrite the entry it returned.
      setup.uid = user->pw_uid;
      setup.gid = user->pw_gid;
    }
  } else if (!options.user.empty()) {
    return Fail("--user needs the program started as root");
  }

  voq::fcgi::Environment environment;
  environment.Capture(environ, options.env);
  // setup holds the addresses of options and environment, both locals of main; they stay valid
  // because RunMaster runs inside main.
  setup.environment = &environment;
  const char* addons = std::getenv("REGINA_ADDON_DIR");
  setup.package = std::string(addons && *addons ? addons : VOQ_REGINA_ADDON_DIR) + "/libVOQServ.so";
  // umask can be read only by setting it, so the old value is put back at once.
  mode_t mask = umask(022);
  umask(mask);
  setup.umask = mask;
  // Asking for 3 or above keeps the copy clear of descriptors 0 to 2, which programs use as their
  // own. It is made before the first FailToStart, which already logs through it.
  setup.log_fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (setup.log_fd < 0) setup.log_fd = 2;
  voq::fcgi::SetLogDescriptor(setup.log_fd);

  // Checked before the listener opens, so a refusal here leaves no socket file behind; the file is
  // written only once the pool listens.
  if (!options.pid_file.empty() && !voq::fcgi::CheckPidFile(options.pid_file, message))
    return FailToStart(message);
  voq::fcgi::Listener listener;
  if (!voq::fcgi::OpenListener(options, listener, message)) return FailToStart(message);
  if (!options.pid_file.empty() && !voq::fcgi::WritePidFile(options.pid_file, message)) {
    // The socket file exists by now and RunMaster, which otherwise removes it, will not run. For a
    // TCP socket or descriptor 0 socket_path is empty and this does nothing.
    voq::fcgi::RemoveSocketFile(listener);
    return FailToStart(message);
  }
  setup.listen_fd = listener.fd;
  // Taken before any fork, so each worker's copy of setup holds the master's process id, not its
  // own.
  setup.master = getpid();
  return voq::fcgi::RunMaster(setup, listener);
}
