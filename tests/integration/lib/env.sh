# Sourced by the integration tests: runs the interpreter against the built
# library the way run.sh does, under valgrind's memcheck when VOQ_VALGRIND is
# set.
#   voq_regina LIBDIR PROGRAM [ARGS...]   (environment as the caller set it)
# VOQ_INTERPRETER=oorexx runs ooRexx (the rexx that VOQ_OOREXX names)
# instead of Regina. Each ooRexx test gets an rxapi daemon of its own (the
# daemon is found through TMPDIR), so that tests running side by side share
# no registrations; voq_stop_daemon ends it.
voq_here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
voq_memcheck=("$(command -v valgrind || echo valgrind)" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
              --suppressions="$voq_here/lib/valgrind.supp")
# What every interpreter run of a test goes through, "${voq_runner[@]}" regina:
# memcheck when VOQ_VALGRIND is set, nothing otherwise.
voq_runner=()
[ -n "${VOQ_VALGRIND:-}" ] && voq_runner=("${voq_memcheck[@]}")

# The interpreter's command, and the name a test's messages give it.
voq_interpreter=${VOQ_INTERPRETER:-regina}
voq_rexx=(regina)
voq_daemon_dir=
if [ "$voq_interpreter" = oorexx ]; then
  voq_rexx=("${VOQ_OOREXX:-}")
  # A script that a test runs inside it shares the test's daemon.
  # Under VOQ_DAEMON_ROOT when it is set (tools/test sets one for its run).
  voq_daemon_dir=${VOQ_DAEMON_DIR:-$(mktemp -d "${VOQ_DAEMON_ROOT:-/tmp}/voq-rxapi.XXXXXX")}
  export VOQ_DAEMON_DIR=$voq_daemon_dir
fi

# Exits with ctest's skip code when the test asks for an interpreter that is
# not there.
voq_require_interpreter() {
  [ "$voq_interpreter" = oorexx ] || return 0
  if [ -z "${VOQ_OOREXX:-}" ] || [ ! -x "$VOQ_OOREXX" ]; then
    echo "skipped: ooRexx not found (VOQ_OOREXX names its rexx)"
    rm -rf "$voq_daemon_dir"
    exit 77
  fi
}

# Ends the rxapi daemon that this test's ooRexx runs started, found by the
# directory only this test uses, and removes that directory.
voq_stop_daemon() {
  [ -n "$voq_daemon_dir" ] || return 0
  local pid state
  for pid in $(pgrep -x rxapi); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "TMPDIR=$voq_daemon_dir" || continue
    kill "$pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null || true)
      [ -z "$state" ] || [ "$state" = Z ] && break
      sleep 0.05
    done
  done
  rm -rf "$voq_daemon_dir"
}

# The environment that finds the library and the tests' own routines, for
# either interpreter: voq_envs after voq_env LIBDIR.
voq_env() {
  voq_envs=(REGINA_ADDON_DIR="$1" LD_LIBRARY_PATH="$1" REGINA_MACROS="$voq_here/lib" REXX_PATH="$voq_here/lib")
  [ -n "$voq_daemon_dir" ] && voq_envs+=(TMPDIR="$voq_daemon_dir")
  return 0
}

voq_regina() {
  local libdir=$1
  shift
  voq_env "$libdir"
  env "${voq_envs[@]}" "${voq_runner[@]}" "${voq_rexx[@]}" "$@"
}

# A command's clock set by libfaketime, preloaded directly:
#   "${voq_faketime[@]}" FAKETIME=WHEN COMMAND...
# The faketime wrapper shares its clock through a semaphore named by its
# pid, which it refuses to make ("sem_open: File exists") once a run that
# was killed left one behind for a pid now reused; the tests need no sharing.
voq_faketime=(env 'LD_PRELOAD=/usr/$LIB/faketime/libfaketime.so.1')
