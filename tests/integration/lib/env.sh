# Sourced by the shell integration tests: runs regina against the built
# library the way run.sh does.
#   voq_regina LIBDIR PROGRAM [ARGS...]   (environment as the caller set it)
voq_here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
voq_regina() {
  local libdir=$1
  shift
  REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" REGINA_MACROS="$voq_here/lib" regina "$@"
}
