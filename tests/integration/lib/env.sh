# Sourced by the integration tests: runs regina against the built library the
# way run.sh does, under valgrind's memcheck when VOQ_VALGRIND is set.
#   voq_regina LIBDIR PROGRAM [ARGS...]   (environment as the caller set it)
voq_here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
voq_memcheck=("$(command -v valgrind || echo valgrind)" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
              --suppressions="$voq_here/lib/valgrind.supp")
# What every interpreter run of a test goes through, "${voq_runner[@]}" regina:
# memcheck when VOQ_VALGRIND is set, nothing otherwise.
voq_runner=()
[ -n "${VOQ_VALGRIND:-}" ] && voq_runner=("${voq_memcheck[@]}")
voq_regina() {
  local libdir=$1
  shift
  REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" REGINA_MACROS="$voq_here/lib" \
    "${voq_runner[@]}" regina "$@"
}
