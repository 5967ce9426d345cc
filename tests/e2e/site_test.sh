#!/bin/bash
# End to end: lighttpd serves the example site on 127.0.0.1, its REXX CGI
# programs load the built package, and curl checks what a client receives.
#
#   site_test.sh LIBRARY_DIR [regina|oorexx]
set -uo pipefail
libdir=$(cd "$1" && pwd)
export VOQ_INTERPRETER=${2:-regina}
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/voq-e2e.XXXXXX)
out=${VOQ_E2E_OUT:-$work}
source "$top/tests/e2e/lib/server.sh"
voq_require_interpreter
trap 'stop_site; rm -rf "$work"' EXIT
start_site "$work" "$libdir" || exit 1

failures=0
pass() { echo "ok - $1"; }
fail() { echo "not ok - $1"; failures=$((failures + 1)); }
# expect LABEL PATTERN FILE: FILE holds a line matching the extended regex
expect() { if grep -Eq -- "$2" "$3"; then pass "$1"; else fail "$1 (no /$2/ in $(basename "$3"))"; sed -n 1,40p "$3" | cat -A | head -40; fi; }
refuse() { if grep -Eq -- "$2" "$3"; then fail "$1 (found /$2/)"; else pass "$1"; fi; }
# fetch NAME CURL_ARGS...: headers to NAME.h, body to NAME.b
fetch() { local name=$1; shift; curl -s -D "$work/$name.h" -o "$work/$name.b" --max-time 20 "$@"; }

fetch index "$base/"
expect 'form page status' '^HTTP/1.1 200' "$work/index.h"
expect 'form page content type' '^Content-Type: text/html; charset=utf-8' "$work/index.h"
expect 'form page expires' '^Expires: [A-Z][a-z]+day, [0-9]{2}-[A-Z][a-z]{2}-[0-9]{2} [0-9:]{8} GMT' "$work/index.h"
expect 'form page date' '^Date: ' "$work/index.h"
expect 'form page server' '^Server: ' "$work/index.h"
expect 'form page MIME version' '^MIME-Version: 1.0' "$work/index.h"
expect 'form page rendered' '<form id="form" action="/show.rexx"' "$work/index.b"
expect 'visit counter shown' 'visited <strong id="visits">[0-9]+</strong>' "$work/index.b"
refuse 'no unresolved marker' '&lt;&amp;' "$work/index.b"
refuse 'no line from loading the package' 'Return code|RexxRegister' "$work/index.b"
fetch index2 "$base/"
expect 'second visit: the headers first' '^Content-Type: text/html' "$work/index2.h"
refuse 'second visit: no line from loading the package' 'Return code|RexxRegister' "$work/index2.b"

fetch get "$base/show.rexx?name=J%41NE+DOE&comment=a%26b%3Dc&colour=red&colour=blue"
expect 'GET status' '^HTTP/1.1 200' "$work/get.h"
expect 'GET method shown' '<span id="method">GET</span>' "$work/get.b"
expect 'GET name decoded' '<td id="shown-name">JANE DOE</td>' "$work/get.b"
expect 'GET escaped value' '<pre>a&amp;b=c</pre>' "$work/get.b"
expect 'GET multi-value field merged' '<td id="shown-colours">red, blue</td>' "$work/get.b"
expect 'GET element list' '<li>COLOUR=blue</li>' "$work/get.b"
expect 'ADDRESS HTML lines last' '^</body></html>$' "$work/get.b"

fetch post --data-binary 'name=Ann+Lee&colour=green&comment=100%25+%2B+1' "$base/show.rexx"
expect 'POST method shown' '<span id="method">POST</span>' "$work/post.b"
expect 'POST name decoded' '<td id="shown-name">Ann Lee</td>' "$work/post.b"
expect 'POST percent and plus' '<pre>100% \+ 1</pre>' "$work/post.b"

fetch redirect "$base/redirect.rexx"
expect 'redirect status' '^HTTP/1.1 302' "$work/redirect.h"
expect 'redirect location' '^Location: /index.rexx' "$work/redirect.h"

# The program's status line reads "HTTP/1.1 404 No Such Page"; lighttpd keeps
# the code and puts its own reason phrase in the status line it sends.
fetch missing "$base/missing.rexx"
expect 'missing page status (reason phrase rewritten by the server)' '^HTTP/1.1 404 Not Found' "$work/missing.h"
expect 'missing page body' '<h1>Not found</h1>' "$work/missing.b"

fetch env "$base/env.rexx?a=%3Cb%3E"
expect 'environment page is text' '^Content-Type: text/plain' "$work/env.h"
expect 'environment report' '^QUERY_STRING=           a=%3Cb%3E$' "$work/env.b"
expect 'environment method' '^REQUEST_METHOD=         GET$' "$work/env.b"

# Hostile requests get a clean page, never a server error or raw markup.
hostile=(
  "show.rexx?%3Cscript%3Ealert(1)%3C/script%3E=x&name=%3Cb%3Ebold%3C/b%3E"
  "show.rexx?0=zero&1=one"
  "show.rexx?=&&&%&%%%zz=%"
  "show.rexx?name=$(head -c 6000 /dev/zero | tr '\0' 'a')"
  "show.rexx?a=%00%00b"
  "page.rexx?name=..%2F..%2F..%2Fetc%2Fpasswd%2Ehtml"
  "page.rexx?name=..%5C..%5Cform.html"
)
for i in "${!hostile[@]}"; do
  fetch "hostile$i" "$base/${hostile[$i]}"
  status=$(head -n 1 "$work/hostile$i.h")
  case "$status" in
    *" 5"??*) fail "hostile request $i: $status" ;;
    *) pass "hostile request $i answered cleanly (${status%$'\r'})" ;;
  esac
  refuse "hostile request $i echoes no markup" '<b>bold|<script>' "$work/hostile$i.b"
done
fetch help "$base/page.rexx?name=help.html"
expect 'page by name' '<h1 id="help">Help</h1>' "$work/help.b"
fetch escape "$base/page.rexx?name=..%2Fform.html"
expect 'page name outside the document root' '^HTTP/1.1 404' "$work/escape.h"

fetch toolong -H 'Content-Type: application/x-www-form-urlencoded' --data-binary "name=$(head -c 5000 /dev/zero | tr '\0' 'b')" "$base/show.rexx"
expect 'too long a body is refused cleanly' 'could not be read' "$work/toolong.b"

# Concurrency: every one of many simultaneous hits is counted.
before=$(counter_total VISITS)
seq 1 64 | xargs -P 64 -I{} curl -s -o /dev/null --max-time 60 "$base/index.rexx"
after=$(counter_total VISITS)
if [ "$((after - before))" -eq 64 ]; then pass "64 concurrent hits counted ($before -> $after)"
else fail "64 concurrent hits counted: $before -> $after"; fi

# What the server made of the package's header lines.
grep -i -E 'error|warn' "$work/run/error.log" | grep -v 'server started' | head -5 | sed 's/^/# server log: /'

[ "$failures" -eq 0 ] && echo "all end-to-end checks passed" || echo "$failures end-to-end checks failed"
exit $((failures != 0))
