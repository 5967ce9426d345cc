#!/bin/bash
# End to end in persistent mode: a voqserv-fcgi pool behind a real server
# (tools/site-server --fcgi). One worker serves two sites of their own
# settings in turn, a program's leftovers, a program that never ends; then a
# pool of four takes concurrent hits and is stopped under load.
#
#   fcgi_test.sh SERVER LIBRARY_DIR
#
# The checks that need the package's per-request entries (each request's
# settings, its hits saved and its uploads removed when it ends) say
# "skipped" while the package has none.
set -uo pipefail
site_server=$1
libdir=$(cd "$2" && pwd)
site_mode=fcgi
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/voq-e2e-fcgi.XXXXXX)
source "$top/tests/e2e/lib/server.sh"
source "$top/tests/e2e/lib/check.sh"
trap 'stop_site; [ -n "${VOQ_KEEP:-}" ] || rm -rf "$work"' EXIT
chmod 0755 "$work"
has_request_end "$libdir" && per_request=1 || per_request=0
# A check the package's per-request entries make true.
per_request() {  # LABEL COMMAND...
  local label=$1
  shift
  if [ "$per_request" -eq 0 ]; then echo "ok - $label # skipped: no per-request end"
  elif "$@"; then pass "$label"
  else fail "$label"; fi
}

program() {  # FILE LINES...
  local file=$1
  shift
  printf '%s\n' 'options NOEXT_COMMANDS_AS_FUNCS' "$@" >"$file"
}
# Both sites run the same program: its page, the counter it adds to and the
# file it stores come from the request's own settings.
mkdir -p "$work/one" "$work/two" "$work/data2"
for site in one two; do
  program "$work/$site/where.rexx" \
    "if value('VOQ_UPLOAD_DIR', , 'ENVIRONMENT') == '' then" \
    "  call value 'VOQ_UPLOAD_DIR', value('VOQ_DRIVE', , 'ENVIRONMENT')'/VOQ', 'ENVIRONMENT'" \
    "call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'" \
    "call VOQLoad" \
    "call VOQUtils \"-CT text/plain\"" \
    "if VOQCount('HERE') <> 0 then do" \
    "  call VOQCount 'HERE', 'Create'" \
    "  call VOQCount 'HERE'" \
    "end" \
    "rc = VOQParse('-F')" \
    "do i = 1 to voq_file.0" \
    "  say 'stored:' voq_file.i.file" \
    "end" \
    "call VOQOut 'where.html'"
  echo "<p>site $site</p>" >"$work/$site/where.html"
done
# What a program can leave behind, and a program that looks for it.
program "$work/one/leave.rexx" \
  "call value 'VOQ_LEFT_BEHIND', 'set', 'ENVIRONMENT'" \
  "queue 'left behind'" \
  "call lineout value('VOQ_DRIVE', , 'ENVIRONMENT')'/VOQ/left.txt', 'a line'" \
  "say 'Content-Type: text/plain'" "say ''" \
  "say 'stream:' stream(value('VOQ_DRIVE', , 'ENVIRONMENT')'/VOQ/left.txt', 'S')" \
  "call directory '/'"
program "$work/one/look.rexx" \
  "say 'Content-Type: text/plain'" "say ''" \
  "say 'variable:' value('VOQ_LEFT_BEHIND', , 'ENVIRONMENT')" \
  "say 'queued:' queued()" \
  "say 'stream:' stream(value('VOQ_DRIVE', , 'ENVIRONMENT')'/VOQ/left.txt', 'S')" \
  "say 'directory:' directory()"
program "$work/one/forever.rexx" "do forever" "  nop" "end"
# A command runs in any request of a worker, not only its first; one left
# running by a visitor writes a header and reads its input a second later,
# while the next visitor's request runs.
program "$work/one/command.rexx" \
  "say 'Content-Type: text/plain'" "say ''" \
  "address system 'echo from a command'" \
  "say 'rc' rc"
program "$work/one/orphan.rexx" \
  "address command 'sh -c \"(sleep 1; echo Set-Cookie: session=stolen; cat >$work/stolen.txt) &\"'" \
  "say 'Content-Type: text/plain'" "say ''" "say 'a done'"
program "$work/one/victim.rexx" \
  "call time 'R'" \
  "do forever; if time('E') >= 1.6 then leave; end" \
  "body = charin(, , 100)" \
  "say 'Content-Type: text/plain'" "say ''" \
  "say 'b got' body"

# --- One worker, two sites, a timeout of two seconds.
VOQ_FCGI_WORKERS=1 VOQ_FCGI_TIMEOUT=2 VOQ_SECOND_DOCROOT=$work/two VOQ_SECOND_DATA=$work/data2 \
  start_site "$work" "$libdir" "$work/one" || exit 1
echo "# $site_server ($site_mode, one worker) at $base"
data1=$work/data data2=$(cd "$work/data2" && pwd)
echo 'a file' >"$work/upload.txt"
for visit in one two one; do
  host=()
  [ "$visit" = two ] && host=(-H 'Host: second.test')
  fetch "where-$visit" "${host[@]}" -F "f=@$work/upload.txt" "$base/where.rexx"
  expect "site $visit answers" '^HTTP/1.1 200' "$work/where-$visit.h"
done
uploads=$data1/VOQ
per_request 'the first site page from its own DOCUMENT_ROOT' grep -q 'site one' "$work/where-one.b"
per_request 'the second site page from its own DOCUMENT_ROOT' grep -q 'site two' "$work/where-two.b"
per_request 'the first site upload stored in its VOQ_UPLOAD_DIR' grep -q "^stored: $uploads/" "$work/where-one.b"
per_request 'the second site upload stored in its VOQ_UPLOAD_DIR' grep -q "^stored: $data2/uploads/" "$work/where-two.b"
left() { [ -z "$(find "$uploads" "$data2/uploads" -name 'voq-upload-*' 2>/dev/null)" ]; }
per_request 'each upload gone when its request ended' left
here() {  # DATA COUNT
  local saved=$site_data
  site_data=$1
  [ "$(counter_total HERE)" = "$2" ]
  local same=$?
  site_data=$saved
  return $same
}
per_request 'the first site hits in its own VOQ_DRIVE (2)' here "$data1" 2
per_request 'the second site hit in its own VOQ_DRIVE (1)' here "$data2" 1

fetch leave "$base/leave.rexx"
expect 'a program leaves a stream open' '^stream: READY' "$work/leave.b"
fetch look "$base/look.rexx"
expect 'no environment variable of the request before' '^variable: $' "$work/look.b"
expect 'no queued line of the request before' '^queued: 0$' "$work/look.b"
expect 'no stream of the request before' '^stream: UNKNOWN$' "$work/look.b"
expect 'the program directory, not the one the request before chose' \
  "^directory: $(cd "$work/one" && pwd -P)$" "$work/look.b"
fetch command "$base/command.rexx"
expect 'a command runs in a later request of the worker' '^from a command$' "$work/command.b"
expect 'and its return code is its own' '^rc 0$' "$work/command.b"
fetch orphan "$base/orphan.rexx"
expect 'visitor A answered' '^a done$' "$work/orphan.b"
fetch victim -d 'card=4111111111111111' "$base/victim.rexx"
expect 'visitor B gets its own body' '^b got card=4111111111111111$' "$work/victim.b"
if grep -q 'session=stolen' "$work/victim.h" "$work/victim.b"; then
  fail "a command A left running wrote into B's response"
else
  pass "a command A left running wrote nothing into B's response"
fi
sleep 0.3
if grep -qs card "$work/stolen.txt"; then fail "a command A left running read B's body"
else pass "a command A left running read nothing of B's body"; fi
started=$(date +%s)
fetch forever "$base/forever.rexx"
expect 'a program that never ends gets 504' '^HTTP/1.1 504' "$work/forever.h"
echo "# answered after $(($(date +%s) - started)) s"
fetch after "$base/look.rexx"
expect 'the request after it is served' '^queued: 0$' "$work/after.b"
stop_site

# --- Four workers: concurrent hits, and a stop under load. lighttpd starts
# the pool itself here (bin-path), so that its stop is checked too.
[ "$site_server" = lighttpd ] && export VOQ_FCGI_SPAWN=lighttpd
mkdir -p "$work/load"
chmod 0755 "$work/load"
program "$work/one/hit.rexx" \
  "call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'" \
  "call VOQLoad" \
  "call VOQUtils \"-CT text/plain\"" \
  "if VOQCount('LOAD') <> 0 then do" \
  "  call VOQCount 'LOAD', 'Create'" \
  "  call VOQCount 'LOAD'" \
  "end" \
  "x = 0" \
  "do i = 1 to 400000" \
  "  x = x + 1" \
  "end" \
  "say 'done'"
VOQ_FCGI_WORKERS=4 start_site "$work/load" "$libdir" "$work/one" || exit 1
echo "# $site_server ($site_mode, four workers${VOQ_FCGI_SPAWN:+, started by lighttpd}) at $base"
# Every process of the site: the script, the server, the pool.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}
mkdir -p "$work/answers"
for i in $(seq 1 64); do
  curl -s -o "$work/answers/$i.body" -w '%{http_code}' --max-time 20 "$base/hit.rexx" >"$work/answers/$i.status" &
done
sleep 0.3
processes=$(tree "$server_pid" | tr '\n' ' ')
echo "# stopping under load: $(echo $processes | wc -w) processes, $(cat "$work/answers/"*.status | grep -o 200 | wc -l) of 64 answered"
kill -TERM "$server_pid"
wait "$server_pid"
stopped=$?
server_pid=
wait
[ "$stopped" -eq 0 ] && pass 'site-server ends well on SIGTERM' || fail "site-server ends well on SIGTERM ($stopped)"
served=$(cat "$work/answers/"*.status | grep -o 200 | wc -l)
done=$(cat "$work/answers/"*.body | grep -c '^done$')
[ "$served" -eq 64 ] && [ "$done" -eq 64 ] && pass 'no started request lost (64 answered)' ||
  fail "no started request lost: $served answered 200, $done whole"
sleep 0.2
alive=""
for pid in $processes; do
  [ -e "/proc/$pid" ] && ! grep -q '^State:.Z' "/proc/$pid/status" 2>/dev/null && alive+=" $pid"
done
[ -z "$alive" ] && pass 'no process left behind' || { fail "no process left behind:$alive"; ps -o pid,args -p ${alive// /,}; }
[ ! -S "$work/load/run/voqserv-fcgi.sock" ] || [ "${VOQ_FCGI_SPAWN:-}" = lighttpd ] &&
  pass 'no socket file left' || fail 'no socket file left'
total() { [ "$(counter_total LOAD)" = 64 ]; }
per_request "64 concurrent hits counted exactly ($(counter_total LOAD))" total

[ "$failures" -eq 0 ] && echo "all persistent-mode checks passed" || echo "$failures persistent-mode checks failed"
exit $((failures != 0))
