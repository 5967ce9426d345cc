#!/bin/bash
# End to end: one data directory served by one server, then by another whose
# programs run as another user. lighttpd run as root runs the programs as
# root, and the COUNTERS they create is root's; Apache run as root runs them
# as www-data, which tools/site-server gives the data directory's files
# before it starts, so the count goes on going up. A file it cannot give
# them stops the start, with a message that names the file.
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

site_server=lighttpd
start_site "$work" "$libdir" || exit 1
echo "# lighttpd at $base"
visit first >/dev/null
second=$(visit second)
stop_site
expect 'under lighttpd as root: the visits counted' '<strong id="visits">2</strong>' "$work/second.b"
[ "$(stat -c %U "$site_data/VOQ/COUNTERS")" = root ] && pass 'the counters file is root'"'"'s' ||
  fail "the counters file is root's ($(stat -c %U "$site_data/VOQ/COUNTERS"))"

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

# A file that www-data may own and still not write: nothing starts, and the
# message names it.
chmod 0444 "$site_data/VOQ/COUNTERS"
pick_free_port
timeout 30 "$top/tools/site-server" apache "$work/run" "$port" "$top/examples/site/htdocs" "$site_data" "$libdir" \
  >"$work/refused.out" 2>&1
status=$?
[ "$status" -eq 1 ] && pass 'a counters file www-data cannot write: the server does not start' ||
  fail "a counters file www-data cannot write: the server does not start (status $status)"
expect 'and the message names the file' "$site_data/VOQ/COUNTERS \\(www-data:www-data, mode 444\\) cannot be read and written by www-data" \
  "$work/refused.out"
curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" && fail 'nothing answers on its port' ||
  pass 'nothing answers on its port'

[ "$failures" -eq 0 ] && echo "all end-to-end checks passed" || echo "$failures end-to-end checks failed"
exit $((failures != 0))
