#!/bin/bash
# End to end: what the package says outside a page reaches the server's error
# log and never the page. A bad VOQ_MAX_FORM_DATA leaves the header block
# intact and puts VOQCFG054E in the log, as does VOQ_LOG's line of a call
# that failed. Then the example site's cookie page keeps a name of any text
# in a cookie and shows it back on the next visit.
#
#   log_test.sh lighttpd|apache|nginx LIBRARY_DIR [regina|oorexx]
set -uo pipefail
site_server=$1
libdir=$(cd "$2" && pwd)
export VOQ_INTERPRETER=${3:-regina}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/voq-log.XXXXXX)
chmod 0755 "$work"  # Apache's children may run as another user
source "$here/lib/server.sh"
voq_require_interpreter
trap 'stop_site; rm -rf "$work"' EXIT
start_site "$work/fixtures" "$libdir" "$here/fixtures" || exit 1
source "$here/lib/check.sh"

# Where each server puts a program's standard error: lighttpd in its
# breakage log, Apache and nginx (from fcgiwrap) in their error log.
log=$work/fixtures/run/error.log
[ "$site_server" = lighttpd ] && log=$work/fixtures/run/breakage.log
fetch bad "$base/bad_setting.rexx"
expect 'the server answers' '^HTTP/1.1 200' "$work/bad.h"
expect 'the header block is intact' '^Content-Type: text/plain' "$work/bad.h"
expect 'the page follows it' '^page VOQPAR019E$' "$work/bad.b"
refuse 'no diagnostic in the page' 'VOQCFG|voqserv:' "$work/bad.b"
# A server may write its log a moment after the response.
for _ in $(seq 1 20); do grep -q 'VOQPAR019E' "$log" 2>/dev/null && break; sleep 0.1; done
expect 'the setting in the error log' 'VOQCFG054E Environment variable VOQ_MAX_FORM_DATA is not a number of bytes up to 1073741824: "64k" is ignored and 4096 is used\.' "$log"
expect 'the failed call in the error log' 'voqserv: VOQParse: VOQPAR019E Option -X not supported' "$log"
stop_site

# The cookie page of the example site: a name sent by POST is kept in a
# cookie, encoded, and shown back decoded and escaped on the next visit.
start_site "$work/site" "$libdir" || exit 1
name='Ann; x=1 %41 "q"'
fetch keep -c "$work/jar" --data-urlencode "name=$name" "$base/cookie.rexx"
expect 'the name is kept in a cookie' '^Set-Cookie: name=Ann%3B%20x=1%20%2541%20%22q%22; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax' "$work/keep.h"
expect 'the page says so, escaped' '<p id="stored">Kept in a cookie: <strong>Ann; x=1 %41 &quot;q&quot;</strong>' "$work/keep.b"
fetch back -b "$work/jar" "$base/cookie.rexx"
expect 'the name comes back, decoded and escaped' '<strong id="name">Ann; x=1 %41 &quot;q&quot;</strong>' "$work/back.b"
expect 'the visits cookie beside it' '<strong id="seen">1</strong>' "$work/back.b"
refuse 'nothing set again without a POST' '^Set-Cookie: name=' "$work/back.h"
exit $((failures > 0))
