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

# run_at "YYYY-MM-DD hh:mm:ss" PROGRAM [NAME=VALUE...]: the clock stands still
# at that moment; the variables are the CGI environment the server would set.
run_at() {
  local when=$1 program=$2
  shift 2
  (cd "$scratch" &&
    env -u SERVER_PROTOCOL -u SERVER_SOFTWARE -u DOCUMENT_ROOT -u VOQ_DOCUMENT_ROOT_PATH -u VOQ_DRIVE \
      -u SCRIPT_NAME -u VOQ_STATUS \
      "${voq_faketime[@]}" FAKETIME="$when" REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" \
      REGINA_MACROS="$voq_here/lib" "$@" "${voq_runner[@]}" regina "$program" </dev/null)
}

failed=0
# check WHEN NAME [EXPECTED [NAME=VALUE...]]: the program NAME.rexx gives
# NAME.expected, or the named expected file, in that environment.
check() {
  local when=$1 name=$2 expected=${3:-$2}
  shift 2
  [ $# -gt 0 ] && shift
  run_at "$when" "$fixtures/$name.rexx" "$@" >"$scratch/$expected.out" 2>"$scratch/$expected.err"
  local status=$?
  if [ "$status" -ne 0 ] || ! cmp -s "$fixtures/$expected.expected" "$scratch/$expected.out"; then
    echo "not ok - $expected (exit $status)"
    diff -u "$fixtures/$expected.expected" "$scratch/$expected.out" | cat -A | head -60
    cat "$scratch/$expected.err"
    failed=1
  else
    echo "ok - $expected"
  fi
}

check "2001-01-31 10:00:00" page
check "2001-01-31 10:00:00" blocks
check "2026-12-22 13:00:00" next_month
# One program, the environment of each server: the status line where the
# server takes one, the CGI Status line under Apache and nginx or when the
# site asks for it; the cookies and the expiry the same everywhere.
christmas="2026-12-25 10:00:00"
check "$christmas" every_server every_server.line SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=lighttpd/1.4.69
check "$christmas" every_server every_server.apache SERVER_PROTOCOL=HTTP/1.1 "SERVER_SOFTWARE=Apache/2.4.62 (Debian)"
check "$christmas" every_server every_server.nginx SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=nginx/1.22.1
check "$christmas" every_server every_server.chosen SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=lighttpd/1.4.69 VOQ_STATUS=cgi
check "$christmas" every_server every_server.nph SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=nginx/1.22.1 SCRIPT_NAME=/nph-page.rexx
exit "$failed"
