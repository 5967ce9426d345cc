#!/bin/bash
# VOQParse on the requests of today's browsers and clients, run through
# tools/cgi-run as a server would run them: a large textarea under the site's
# bound, a JSON body with -R, cookies with -C, and a multipart upload whose
# file is gone when the program has ended.
#   input_forms_test.sh LIBRARY_DIR
set -u
source "$(dirname "$0")/lib/env.sh"
libdir=$(cd "$1" && pwd)
top=$(cd "$voq_here/../.." && pwd)
program=$voq_here/fixtures/input/forms.rexx
scratch=$(mktemp -d /tmp/voq-forms.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=0
run() {
  VOQ_CGI_RUNNER="${voq_runner[*]}" "$top/tools/cgi-run" -l "$libdir" "$@" "$program" >"$scratch/stdout" 2>"$scratch/stderr"
  local status=$?
  cat "$scratch/stdout" "$scratch/stderr" >"$scratch/out"
  [ "$status" -eq 0 ] || { echo "not ok - the program ended with status $status:"; head -20 "$scratch/out"; failed=1; }
}
# A line of the output, or with a third argument of "stderr" of standard
# error alone.
expect() {
  local file=$scratch/out
  [ "${3:-}" = stderr ] && file=$scratch/stderr
  if grep -qxF -- "$2" "$file"; then echo "ok - $1"; else echo "not ok - $1: no line [$2] in:"; head -20 "$file"; failed=1; fi
}

# A 500 kB textarea arrives whole under VOQ_MAX_FORM_DATA=1000000 and is
# refused without it.
{ printf 'notes='; head -c 500000 /dev/zero | tr '\0' 'x'; printf '&title=T'; } >"$scratch/textarea"
run -d "$scratch/textarea" -e VOQ_MAX_FORM_DATA=1000000 -e FORMS_OPTIONS=-F
expect 'large textarea' 'notes 500000'
expect 'large textarea title' 'title T'
run -d "$scratch/textarea" -e FORMS_OPTIONS=-F
expect 'large textarea refused by default' 'rc 8 VOQUTI021E'
run -d "$scratch/textarea" -e VOQ_MAX_FORM_DATA=500k -e FORMS_OPTIONS=-F
expect 'an invalid bound is reported on standard error' 'VOQCFG054E Environment variable VOQ_MAX_FORM_DATA is not a number of bytes up to 1073741824: "500k" is ignored and 4096 is used.' stderr

# A JSON body, whole, line feeds and all; the form from the query string.
printf '{"a": 1,\n "b": "x&y"}\n' >"$scratch/json"
run -d "$scratch/json" -t application/json -q 'title=Q' -e FORMS_OPTIONS='-R -F'
expect 'raw body' "body 22 $(od -An -tx1 "$scratch/json" | tr -d ' \n' | tr a-f A-F)"
expect 'raw body query' 'title Q'

# Cookies.
run -c 'session="s-1"; theme=dark' -e FORMS_OPTIONS='-C'
expect 'cookies' 'cookies 2 s-1'

# A multipart upload: the file is there while the program runs, gone after.
head -c 300000 /dev/urandom >"$scratch/photo.jpg"
mkdir "$scratch/up"
run -F title=Holiday -F "photo=@$scratch/photo.jpg" -e VOQ_UPLOAD_DIR="$scratch/up" -e FORMS_OPTIONS='-F -K'
expect 'upload title' 'title Holiday'
expect 'upload file' 'photo photo.jpg 300000 application/octet-stream'
expect 'upload stored' 'stored 300000'
expect 'upload list' 'element 2 15 PHOTO=photo.jpg'
if [ -z "$(ls -A "$scratch/up")" ]; then echo 'ok - the upload is removed at exit'; else echo 'not ok - the upload is removed at exit'; failed=1; fi
run -F title=Holiday -F "photo=@$scratch/photo.jpg" -e FORMS_OPTIONS='-F'
expect 'no uploads directory' 'rc 4 VOQPAR051W'

# A program killed (SIGKILL) after storing an upload cannot remove it; the
# next request that stores an upload in the directory sweeps it away, while
# the upload of a program still running stays.
hold() {  # NAME: runs the program in the background, holding its upload
  touch "$scratch/$1"
  VOQ_CGI_RUNNER="${voq_runner[*]}" "$top/tools/cgi-run" -l "$libdir" -F "photo=@$scratch/photo.jpg" \
    -e VOQ_UPLOAD_DIR="$scratch/up" -e FORMS_OPTIONS=-F -e FORMS_HOLD="$scratch/$1" "$program" >/dev/null 2>&1 &
  for _ in $(seq 100); do [ -s "$scratch/$1.path" ] && break; sleep 0.1; done
  cat "$scratch/$1.path"
}
killed=$(hold killed)
live=$(hold live)
killed_pid=$(basename "$killed" | cut -d- -f4)  # voq-upload-HOST-PID-HEX
if [ -f "$killed" ] && [ -f "$live" ] && [ -n "$killed_pid" ]; then
  kill -KILL "$killed_pid"
  for _ in $(seq 50); do kill -0 "$killed_pid" 2>/dev/null || break; sleep 0.1; done
  [ -f "$killed" ] && echo 'ok - a killed program leaves its upload' || { echo 'not ok - a killed program leaves its upload'; failed=1; }
  run -F "photo=@$scratch/photo.jpg" -e VOQ_UPLOAD_DIR="$scratch/up" -e FORMS_OPTIONS='-F'
  expect 'the next upload is stored' 'files 1'
  [ ! -e "$killed" ] && echo 'ok - the next upload sweeps it away' || { echo 'not ok - the next upload sweeps it away'; failed=1; }
  [ -f "$live" ] && echo 'ok - a running program keeps its upload' || { echo 'not ok - a running program keeps its upload'; failed=1; }
else
  echo "not ok - the held uploads were not stored ($killed, $live)"; failed=1
fi
rm -f "$scratch/killed" "$scratch/live"
# The held programs were started inside $(...), so they are no children of
# this shell to wait for: the live one's end is seen by its upload going,
# which takes a while under valgrind.
for _ in $(seq 300); do [ -e "$live" ] || break; sleep 0.1; done
[ ! -e "$live" ] && echo 'ok - the released program removes its upload' || { echo 'not ok - the released program removes its upload'; failed=1; }
exit $failed
