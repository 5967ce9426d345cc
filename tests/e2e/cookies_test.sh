#!/bin/bash
# End to end: a visitor carrying more cookies for the host than the package
# takes can still send a form. A Cookie header over the cookies' own bound
# leaves the cookies out (VOQ_COOKIE.0 = 0, warning 57) and the form's
# fields arrive, through the server as it passes the header on.
#
#   cookies_test.sh lighttpd|apache|nginx LIBRARY_DIR [regina|oorexx]
set -uo pipefail
site_server=$1
libdir=$(cd "$2" && pwd)
export VOQ_INTERPRETER=${3:-regina}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/voq-cookies.XXXXXX)
source "$here/lib/server.sh"
voq_require_interpreter
trap 'stop_site; rm -rf "$work"' EXIT
start_site "$work" "$libdir" "$here/fixtures" || exit 1
source "$here/lib/check.sh"

# 120 cookies of 50 bytes: a 7 kB header, over the program's bound of 4096
# bytes and under every server's limit on a header line.
cookies=$(awk 'BEGIN { for (i = 0; i < 120; i++) printf "%sc%03d=%041d", (i ? "; " : ""), i, i }')
fetch many -H "Cookie: $cookies" --data-binary 'title=Holiday&notes=a+b' "$base/cookie_form.rexx"
expect 'the server answers' '^HTTP/1.1 200' "$work/many.h"
expect 'the cookies are left out with a warning' '^rc 4 VOQPAR057W$' "$work/many.b"
expect 'no cookie is set' '^cookies 0$' "$work/many.b"
expect 'the form arrives' '^title Holiday$' "$work/many.b"
expect 'the whole form' '^notes a b$' "$work/many.b"
# A few cookies are read as before.
fetch few -H 'Cookie: a=1; b=2' --data-binary 'title=Holiday' "$base/cookie_form.rexx"
expect 'a few cookies are taken' '^cookies 2$' "$work/few.b"
expect 'and the form' '^title Holiday$' "$work/few.b"
kill -0 "$server_pid" 2>/dev/null && pass 'the server still runs' || fail 'the server still runs'
exit $((failures > 0))
