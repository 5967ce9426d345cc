# Sourced by the integration tests: runs regina against the built library the
# way run.sh does, under valgrind's memcheck when VOQ_VALGRIND is set.
#   voq_regina LIBDIR PROGRAM [ARGS...]   (environment as the caller set it)
voq_here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
voq_memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
              --suppressions="$voq_here/lib/valgrind.supp")
voq_regina() {
  local libdir=$1
  shift
  local runner=()
  [ -n "${VOQ_VALGRIND:-}" ] && runner=("${voq_memcheck[@]}")
  REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" REGINA_MACROS="$voq_here/lib" \
    "${runner[@]}" regina "$@"
}
