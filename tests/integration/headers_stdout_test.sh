#!/bin/bash
# VOQUtils on standard output, compared byte for byte with the expected
# output: each program of fixtures/headers runs with the clock stopped at a
# fixed moment, so the Date and Expires lines are known exactly.
#
#   headers_stdout_test.sh LIBRARY_DIR
set -u
source "$(dirname "$0")/lib/env.sh"
libdir=$(cd "$1" && pwd)
fixtures=$voq_here/fixtures/headers
scratch=$(mktemp -d /tmp/voq-headers.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# run_at "YYYY-MM-DD hh:mm:ss" PROGRAM: the clock stands still at that moment.
run_at() {
  (cd "$scratch" &&
    env -u SERVER_PROTOCOL -u SERVER_SOFTWARE -u DOCUMENT_ROOT -u VOQ_DOCUMENT_ROOT_PATH -u VOQ_DRIVE \
      faketime -f "$1" env REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" \
      REGINA_MACROS="$voq_here/lib" "${voq_runner[@]}" regina "$2" </dev/null)
}

failed=0
check() {
  local when=$1 name=$2
  run_at "$when" "$fixtures/$name.rexx" >"$scratch/$name.out" 2>"$scratch/$name.err"
  local status=$?
  if [ "$status" -ne 0 ] || ! cmp -s "$fixtures/$name.expected" "$scratch/$name.out"; then
    echo "not ok - $name (exit $status)"
    diff -u "$fixtures/$name.expected" "$scratch/$name.out" | cat -A | head -60
    cat "$scratch/$name.err"
    failed=1
  else
    echo "ok - $name"
  fi
}

check "2001-01-31 10:00:00" page
check "2001-01-31 10:00:00" blocks
check "2026-12-22 13:00:00" next_month
exit "$failed"
