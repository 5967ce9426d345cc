#!/bin/bash
# End to end: one data directory served by one server, then by another whose
# programs run as another user. lighttpd run as root runs the programs as
# root, and the COUNTERS they create is root's; Apache run as root runs them
# as www-data, which tools/site-server gives the data directory's files
# before it starts, so the count goes on going up. A file it cannot give
# them stops the start, with a message that names the file. Under both, the
# counters file is closed to other local users: nobody cannot open it, so
# cannot hold a lock on it that would stop the counting. A hard link that
# www-data plants there to a file of root's, and a file of another user,
# are never given: the start stops, naming them. A data directory the start
# makes is given whole; of an existing one that www-data cannot write, a
# line says so. A site below a directory www-data cannot enter is refused
# with that directory named.
#
#   switch_test.sh LIBRARY_DIR
set -uo pipefail
libdir=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "# skipped: only root runs the programs as another user"; exit 77; }
work=$(mktemp -d /tmp/voq-switch.XXXXXX)
source "$top/tests/e2e/lib/server.sh"
source "$top/tests/e2e/lib/check.sh"
trap 'stop_site; rm -rf "$work"' EXIT

visit() {  # NAME: the form page, and the count it shows
  fetch "$1" "$base/"
  sed -n 's/.*<strong id="visits">\([0-9]*\)<\/strong>.*/\1/p' "$work/$1.b"
}

# The counters file and its directory as nobody meets them: modes, and a
# shared lock (lockf through fcntl, and flock) that must not be had.
closed_to_others() {  # WHOSE
  local file=$site_data/VOQ/COUNTERS
  [ "$(stat -c %a "$site_data/VOQ")" = 750 ] && [ "$(stat -c %a "$file")" = 640 ] &&
    [ "$(stat -c %U:%G "$file")" = "$1:$1" ] && pass "$1's counters file: 0640, in a VOQ of 0750" ||
    fail "$1's counters file: 0640, in a VOQ of 0750 ($(stat -c '%U:%G %a' "$site_data/VOQ" "$file" | tr '\n' ' '))"
  runuser -u nobody -- python3 -c 'import fcntl, sys; fcntl.lockf(open(sys.argv[1]), fcntl.LOCK_SH)' "$file" 2>/dev/null &&
    fail '  nobody takes a shared lockf on it' || pass '  nobody cannot take a shared lockf on it'
  runuser -u nobody -- flock -s -w 1 "$file" true 2>/dev/null &&
    fail '  nobody takes a shared flock on it' || pass '  nobody cannot take a shared flock on it'
}

site_server=lighttpd
start_site "$work" "$libdir" || exit 1
echo "# lighttpd at $base"
visit first >/dev/null
second=$(visit second)
stop_site
expect 'under lighttpd as root: the visits counted' '<strong id="visits">2</strong>' "$work/second.b"
[ "$(stat -c %U "$site_data/VOQ/COUNTERS")" = root ] && pass 'the counters file is root'"'"'s' ||
  fail "the counters file is root's ($(stat -c %U "$site_data/VOQ/COUNTERS"))"
closed_to_others root

rm -rf "$work/run"
site_server=apache
start_site "$work" "$libdir" || exit 1
echo "# Apache at $base"
third=$(visit third)
fourth=$(visit fourth)
expect 'under Apache as www-data: the count goes on' "<strong id=\"visits\">$((second + 1))</strong>" "$work/third.b"
expect 'and up again' "<strong id=\"visits\">$((second + 2))</strong>" "$work/fourth.b"
refuse 'no visit went uncounted' 'not-counted' "$work/fourth.b"
[ "$(stat -c %U "$site_data/VOQ/COUNTERS")" = www-data ] && pass 'the counters file is now www-data'"'"'s' ||
  fail "the counters file is now www-data's ($(stat -c %U "$site_data/VOQ/COUNTERS"))"
[ "$(counter_total VISITS)" = "$fourth" ] && pass "the file holds the count shown ($fourth)" ||
  fail "the file holds the count shown ($(counter_total VISITS), $fourth shown)"
stop_site
closed_to_others www-data
expect "the data directory www-data cannot write is named at the start" \
  "note: $site_data \(root:root, mode 755\) is not writable by www-data" "$work/server.out"

# A data directory the start makes is the programs' whole: their own files
# go beside VOQ/, and no line is said.
serve_once() {  # SERVER DATA NAME: one visit, on a data directory of its own
  local pid attempt up
  # As start_site does: a server that lost its port to another test's at the
  # same moment ends at once, and the start is tried again on another port.
  for attempt in 1 2 3 4 5 6 7 8; do
    pick_free_port
    "$top/tools/site-server" "$1" "$work/run-$3" "$port" "$top/examples/site/htdocs" "$2" "$libdir" \
      >"$work/$3.out" 2>&1 &
    pid=$!
    up=
    for _ in $(seq 1 100); do
      if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/style.css"; then
        came_up "$pid" && up=1
        break
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$up" ] && break
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  curl -s -o "$work/$3.b" --max-time 20 "http://127.0.0.1:$port/"
  kill "$pid"
  wait "$pid" 2>/dev/null
}
serve_once apache "$work/made" made
[ "$(stat -c '%U:%G %a' "$work/made" 2>/dev/null)" = 'www-data:www-data 755' ] &&
  pass 'a data directory the start made is www-data'"'"'s whole' ||
  fail "a data directory the start made is www-data's whole ($(stat -c '%U:%G %a' "$work/made" 2>&1))"
expect '  and the visit counted there' '<strong id="visits">1</strong>' "$work/made.b"
refuse '  with no line about it' 'not writable' "$work/made.out"
# Made by lighttpd as root, it is root's; Apache's www-data still reaches its
# VOQ/, given to them, and the count goes on.
serve_once lighttpd "$work/made-root" made-root
serve_once apache "$work/made-root" made-root-then
expect 'a data directory lighttpd made as root: Apache counts on in it' '<strong id="visits">2</strong>' \
  "$work/made-root-then.b"

# A site inside a directory the programs' user cannot enter (a clone in a
# /root of 0700, under --fcgi): nothing starts, and the message names that
# directory, not the site's own owner and mode.
mkdir -m 0700 "$work/closed"
cp -a "$top/examples/site/htdocs" "$work/closed/htdocs"
pick_free_port
timeout 30 "$top/tools/site-server" --fcgi lighttpd "$work/run-closed" "$port" "$work/closed/htdocs" "$work/data" \
  "$libdir" >"$work/closed.out" 2>&1
status=$?
[ "$status" -eq 1 ] && pass 'a site www-data cannot reach, under --fcgi: the server does not start' ||
  fail "a site www-data cannot reach, under --fcgi: the server does not start (status $status)"
expect '  and the message names the directory it cannot enter' \
  "www-data, whom the programs run as, cannot enter $work/closed \(root:root, mode 700\), on the way to $work/closed/htdocs" \
  "$work/closed.out"

# What www-data could plant in the directory it writes: a hard link to a
# file of root's (one www-data may write, as the kernel's protected hard
# links demand), and a file of another user's. Neither is given: nothing
# starts, the message names each, and root's file stays root's.
refused_start() {  # LABEL
  pick_free_port
  timeout 30 "$top/tools/site-server" apache "$work/run" "$port" "$top/examples/site/htdocs" "$site_data" "$libdir" \
    >"$work/refused.out" 2>&1
  local status=$?
  [ "$status" -eq 1 ] && pass "$1: the server does not start" || fail "$1: the server does not start (status $status)"
}
install -m 0646 /dev/null "$work/roots-file"
runuser -u www-data -- ln "$work/roots-file" "$site_data/VOQ/planted"
install -o nobody -g nogroup -m 0600 /dev/null "$site_data/VOQ/nobodys"
refused_start 'a hard link www-data planted, a file of nobody'"'"'s'
expect '  the message names the hard link' "$site_data/VOQ/planted has 2 names \\(a hard link\\)" "$work/refused.out"
expect '  and the file of another user' "$site_data/VOQ/nobodys belongs to nobody, not to root or www-data" \
  "$work/refused.out"
[ "$(stat -c '%U:%G %a' "$work/roots-file")" = 'root:root 646' ] && pass "  root's file stays root's" ||
  fail "  root's file stays root's ($(stat -c '%U:%G %a' "$work/roots-file"))"
rm -f "$site_data/VOQ/planted" "$site_data/VOQ/nobodys"

# A file that www-data may own and still not write (0444, closed to others
# by the start: 0440): nothing starts, and the message names it.
chmod 0444 "$site_data/VOQ/COUNTERS"
refused_start 'a counters file www-data cannot write'
expect 'and the message names the file' "$site_data/VOQ/COUNTERS \\(www-data:www-data, mode 440\\) cannot be read and written by www-data" \
  "$work/refused.out"
curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" && fail 'nothing answers on its port' ||
  pass 'nothing answers on its port'

[ "$failures" -eq 0 ] && echo "all end-to-end checks passed" || echo "$failures end-to-end checks failed"
exit $((failures != 0))
