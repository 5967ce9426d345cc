#!/bin/bash
# VOQParse on requests of many elements: a form of more fields than
# VOQ_MAX_FIELDS is refused at once, whatever the interpreter would make of
# its names, and a Cookie header over its own bound is left out while the
# form is still read.
# Runs under ooRexx too.
#   input_counts_test.sh LIBRARY_DIR
set -u
source "$(dirname "$0")/lib/env.sh"
voq_require_interpreter
libdir=$(cd "$1" && pwd)
program=$voq_here/fixtures/input/counts.rexx
scratch=$(mktemp -d /tmp/voq-counts.XXXXXX)
trap 'rm -rf "$scratch"; voq_stop_daemon' EXIT
cd "$scratch"
failed=0

# post BODY_FILE [NAME=VALUE...]: the program on that body, its output in out.
post() {
  local body=$1
  shift
  local start=$SECONDS
  (export REQUEST_METHOD=POST CONTENT_LENGTH="$(stat -c %s "$body")" CONTENT_TYPE=application/x-www-form-urlencoded \
    VOQ_MAX_FORM_DATA=600000 "$@"
   voq_regina "$libdir" "$program" <"$body" >out 2>&1) || { echo "not ok - the program failed:"; head -5 out; failed=1; }
  elapsed=$((SECONDS - start))
}
expect() {
  if grep -qxF -- "$2" out; then echo "ok - $1"; else echo "not ok - $1: no line [$2] in:"; head -5 out; failed=1; fi
}

# COUNT fields named A0000, A0001, ... in hexadecimal (then B0000, ...), no
# values: the names one interpreter's variable pool takes in time that grows
# with the square of their number. 100,000 of them fit 600,000 bytes.
fields() {
  awk -v n="$1" -v extra="$2" 'BEGIN {
    for (i = 0; i < n; i++) printf "%s%c%04X", (i ? "&" : ""), 65 + int(i / 65536), i % 65536
    printf "%s", extra
  }'
}

for n in 50000 100000; do
  fields "$n" '' >"many$n"
  post "many$n"
  expect "$n fields are refused" 'rc 8 VOQPAR055E'
  expect "$n fields: nothing is set" 'count 0'
  # Refused before any variable is set, the call takes no time to speak of;
  # the pairwise work it replaced took minutes. Under memcheck every
  # instruction is slow, so only the outcome is checked there.
  if [ -n "${VOQ_VALGRIND:-}" ] || [ "$elapsed" -le 5 ]; then echo "ok - $n fields are refused at once"; else
    echo "not ok - $n fields took $elapsed s"; failed=1; fi
done
fields 1999 '&title=T' >bound
post bound
expect 'fields at the bound pass' 'rc 0 VOQLDF003I'
expect 'fields at the bound: all of them' 'count 2000'
expect 'fields at the bound: the title' 'title T'
fields 2000 '&title=T' >over
post over
expect 'one field over the bound' 'rc 8 VOQPAR055E'
post over VOQ_MAX_FIELDS=2001
expect 'a raised bound takes it' 'count 2001'

# A 20 kB Cookie header: the cookies are left out with a warning, the form
# arrives.
cookie=$(awk 'BEGIN { for (i = 0; i < 400; i++) printf "%sc%03d=%044d", (i ? "; " : ""), i, i }')
printf 'title=T' >form
post form HTTP_COOKIE="$cookie"
expect 'many cookies are left out' 'rc 4 VOQPAR057W'
expect 'many cookies: none set' 'cookies 0'
expect 'many cookies: the form arrives' 'title T'
post form HTTP_COOKIE="$cookie" VOQ_MAX_COOKIE_DATA=30000
expect 'a raised cookie bound takes them' 'cookies 400'
exit $failed
