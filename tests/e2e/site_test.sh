#!/bin/bash
# End to end: a web server (lighttpd, Apache httpd or nginx with fcgiwrap,
# configured by tools/site-server) serves the example site on 127.0.0.1, its
# REXX CGI programs load the built package, and curl checks what a client
# receives. The programs are the same under every server, run as CGI
# programs or (MODE fcgi) by a voqserv-fcgi pool, with the same answers.
#
#   site_test.sh SERVER LIBRARY_DIR [regina|oorexx [cgi|fcgi]]
set -uo pipefail
site_server=$1
libdir=$(cd "$2" && pwd)
export VOQ_INTERPRETER=${3:-regina}
site_mode=${4:-cgi}
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/voq-e2e.XXXXXX)
source "$top/tests/e2e/lib/server.sh"
voq_require_interpreter
source "$top/tests/e2e/lib/doc_examples.sh"
trap 'stop_site; rm -rf "$work"' EXIT
# The example site, and beside it the program written once for every server.
cp -a "$top/examples/site/htdocs" "$work/htdocs"
cp -a "$top/tests/integration/fixtures/headers/every_server.rexx" "$work/htdocs/"
# Only names that end in .rexx run: an executable file whose name holds
# .rexx elsewhere (an editor's copy, an upload kept by its name) is not run.
printf '#!/bin/sh\necho "Content-Type: text/plain"\necho\necho RAN-AS-$((6 * 7))\n' >"$work/htdocs/t.rexx.txt"
chmod 0755 "$work/htdocs/t.rexx.txt"
# And the example programs of docs/deploy.md, exactly as it shows them.
examples=$(doc_examples "$top/docs/deploy.md" "$work/htdocs" | tr '\n' ' ')
start_site "$work" "$libdir" "$work/htdocs" || exit 1
echo "# $site_server ($site_mode) at $base"

source "$top/tests/e2e/lib/check.sh"

fetch notprogram "$base/t.rexx.txt"
refuse 'an executable t.rexx.txt is not run' 'RAN-AS-42' "$work/notprogram.b"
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
expect 'the page ends with its template' '^</body></html>$' "$work/get.b"
refuse 'the loop leaves no marker' '&lt;&amp;' "$work/get.b"

# HEAD is read as GET: a server announces no body for it (Apache sets no
# CONTENT_LENGTH), and the answer is the GET's header block.
fetch head -I "$base/index.rexx"
expect 'HEAD of the form page' '^HTTP/1.1 200' "$work/head.h"
fetch headshow -I "$base/show.rexx?name=x"
expect 'HEAD of a form read by VOQParse' '^HTTP/1.1 200' "$work/headshow.h"

fetch post --data-binary 'name=Ann+Lee&colour=green&comment=100%25+%2B+1' "$base/show.rexx"
expect 'POST method shown' '<span id="method">POST</span>' "$work/post.b"
expect 'POST name decoded' '<td id="shown-name">Ann Lee</td>' "$work/post.b"
expect 'POST percent and plus' '<pre>100% \+ 1</pre>' "$work/post.b"
# Text of several lines goes by POST only: the form with the textarea is
# posted, and no form sent by GET holds one (in a query string its line
# breaks are control characters, which lighttpd refuses with a bare 400).
expect 'the form with the comment is posted' '<form id="form" action="/show.rexx" method="post"' "$work/index.b"
awk '/<form /{get = /method="get"/} get && /<textarea/{print "textarea in a GET form: " $0} /<\/form>/{get = 0}' \
  "$work/index.b" >"$work/getarea"
refuse 'no textarea in a form sent by GET' 'textarea' "$work/getarea"
fetch lines --data-binary 'name=Ann&comment=first+line%0D%0Asecond+line' "$base/show.rexx"
expect 'a comment of two lines posted: status' '^HTTP/1.1 200' "$work/lines.h"
expect 'a comment of two lines posted: both lines shown' '^second line</pre>' "$work/lines.b"

fetch redirect "$base/redirect.rexx"
expect 'redirect status' '^HTTP/1.1 302' "$work/redirect.h"
expect 'redirect location' '^Location: /index.rexx' "$work/redirect.h"

# The program asks for "404 No Such Page"; lighttpd keeps the code and puts
# its own reason phrase in the status line it sends, the others keep both.
fetch missing "$base/missing.rexx"
case $site_server in
  lighttpd) reason='Not Found' ;;
  *) reason='No Such Page' ;;
esac
expect "missing page status ($reason)" "^HTTP/1.1 404 $reason"$'\r?$' "$work/missing.h"
expect 'missing page body' '<h1>Not found</h1>' "$work/missing.b"

# The program written once: its status, both cookies (as the client stores
# them) and an expiry sixty years ahead that the client reads as such.
fetch once -c "$work/cookies" "$base/every_server.rexx"
expect 'status of the program written once' '^HTTP/1.1 404 ' "$work/once.h"
expect 'first cookie line' '^Set-Cookie: first=1; Path=/'$'\r?$' "$work/once.h"
expect 'second cookie line' '^Set-Cookie: second=2; Path=/; HttpOnly'$'\r?$' "$work/once.h"
expect 'first cookie stored by the client' $'\tfirst\t1$' "$work/cookies"
expect 'second cookie stored by the client' $'\tsecond\t2$' "$work/cookies"
expect "expiry in $(( $(date -u +%Y) + 60 )), with the whole year" \
  "^Expires: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} $(( $(date -u +%Y) + 60 )) [0-9:]{8} GMT" "$work/once.h"
expect 'body of the program written once' '^Written once, served everywhere.$' "$work/once.b"

fetch env "$base/env.rexx?a=%3Cb%3E"
expect 'environment page is text' '^Content-Type: text/plain' "$work/env.h"
expect 'environment report' '^QUERY_STRING=           a=%3Cb%3E$' "$work/env.b"
expect 'environment method' '^REQUEST_METHOD=         GET$' "$work/env.b"

# The guide's examples, as written.
echo "# the examples of docs/deploy.md: $examples"
fetch hello "$base/hello.rexx?name=%3Cb%3EAnn%3C/b%3E"
expect 'guide: hello.rexx status' '^HTTP/1.1 200' "$work/hello.h"
expect 'guide: hello.rexx greets the name, escaped' '^<p>Hello, &lt;b&gt;Ann&lt;/b&gt;!</p>$' "$work/hello.b"
fetch notfound "$base/notfound.rexx"
expect 'guide: notfound.rexx status' '^HTTP/1.1 404 ' "$work/notfound.h"
expect 'guide: notfound.rexx first cookie' '^Set-Cookie: seen=1; Path=/'$'\r?$' "$work/notfound.h"
expect 'guide: notfound.rexx second cookie' '^Set-Cookie: lang=en; Path=/'$'\r?$' "$work/notfound.h"
expect 'guide: notfound.rexx no caching' '^Cache-Control: no-store'$'\r?$' "$work/notfound.h"
expect 'guide: notfound.rexx page' '<h1>Not found</h1>' "$work/notfound.b"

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
# A refusal is answered with the status VOQParse chose and the example's page.
{ printf 'name='; head -c 4995 /dev/zero | tr '\0' 'b'; } >"$work/5000.body"
fetch refused5000 -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"$work/5000.body" "$base/show.rexx"
expect 'a 5,000-byte POST gets 413' '^HTTP/1.1 413' "$work/refused5000.h"
expect "a 5,000-byte POST gets the example's page" '<h1>Content Too Large</h1><p id="refused">The form could not be read: The form is larger than this site takes.</p>' "$work/refused5000.b"
fetch notutf8 --data-binary 'name=%FF%FE%C3%28' "$base/show.rexx"
expect 'a form that is not UTF-8 gets 400' '^HTTP/1.1 400' "$work/notutf8.h"
expect 'a form that is not UTF-8 gets the page that says where' 'not well-formed UTF-8: field NAME' "$work/notutf8.b"
# A refused body larger than a pipe holds (70536 bytes, announced as such):
# Apache and fcgiwrap write all of it to the program, and if the program
# ended without reading it they would cut the page short (Apache) or answer
# 502 (fcgiwrap). VOQParse reads and drops the rest of a body it refuses, so
# the page arrives whole under every server.
{ printf 'name='; head -c 70531 /dev/zero | tr '\0' 'b'; } >"$work/big.body"
fetch refused -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"$work/big.body" "$base/show.rexx"
if [ $? -eq 0 ] && grep -q 'could not be read' "$work/refused.b"; then
  pass "a refused body's error page arrives whole"
else
  fail "a refused body's error page arrives whole ($(head -n 1 "$work/refused.h" | tr -d '\r'))"
fi

# Concurrency: every one of many simultaneous hits is counted. A pool's
# workers save a request's hits when it ends only through the package's
# per-request end.
before=$(counter_total VISITS)
seq 1 64 | xargs -P 64 -I{} curl -s -o /dev/null --max-time 60 "$base/index.rexx"
after=$(counter_total VISITS)
if [ "$site_mode" = fcgi ] && ! has_request_end "$libdir"; then
  echo "ok - 64 concurrent hits counted # skipped: no per-request end"
elif [ "$((after - before))" -eq 64 ]; then pass "64 concurrent hits counted ($before -> $after)"
else fail "64 concurrent hits counted: $before -> $after"; fi

# Every program that reads no form still answers one it would not take
# with its status, having read the body.
for program in index env; do
  fetch "big-$program" -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"$work/5000.body" \
    "$base/$program.rexx"
  expect "$program.rexx: a 5,000-byte POST gets 413" '^HTTP/1.1 413' "$work/big-$program.h"
  expect "$program.rexx: and says why" 'could not be (read|shown): The request is larger than this site takes.' \
    "$work/big-$program.b"
done

# A counter that cannot be saved shows that it cannot, not a number that no
# longer goes up. The programs' user cannot write a COUNTERS of root's with
# mode 0644 (the file an earlier server run as root leaves); programs of this
# user are kept out of the file and its directory by their modes. Programs
# that run as root write whatever the modes say, and are not tested so.
counters=$site_data/VOQ/COUNTERS
cp -p "$counters" "$work/COUNTERS.kept"
kept_owner=$(stat -c %u:%g "$counters")
programs_user=$(id -un)
if [ "$(id -u)" -eq 0 ] && { [ "$site_server" = apache ] || [ "$site_mode" = fcgi ]; }; then programs_user=www-data; fi
if [ "$programs_user" = root ]; then
  echo "ok - a counter that cannot be saved says so # skipped: the programs run as root"
else
  if [ "$(id -u)" -eq 0 ]; then
    chown root:root "$counters" && chmod 0644 "$counters"
  else
    chmod a-w "$counters" "$site_data/VOQ"
  fi
  fetch unsaved "$base/"
  expect 'a counter that cannot be saved: the page still answers' '^HTTP/1.1 200' "$work/unsaved.h"
  expect 'a counter that cannot be saved: the page says so' \
    '<strong id="not-counted">This visit could not be counted:</strong> I/O error while saving the Counters file' \
    "$work/unsaved.b"
  refuse 'a counter that cannot be saved: no number shown' 'id="visits"' "$work/unsaved.b"
  chmod u+w "$site_data/VOQ"
fi
# And one that cannot be read (here a directory where the file should be,
# which stops root too) says that, with the file's name.
rm -f "$counters"
mkdir "$counters"
fetch unread "$base/"
expect 'a counter that cannot be read: the page says so, naming the file' \
  '<strong id="not-counted">This visit could not be counted:</strong> Unable to read .*COUNTERS file' "$work/unread.b"
rmdir "$counters"
cp -p "$work/COUNTERS.kept" "$counters"
[ "$(id -u)" -eq 0 ] && chown "$kept_owner" "$counters"
before=$(counter_total VISITS)
fetch counted "$base/"
expect 'the file back: the visit counted again' "visited <strong id=\"visits\">$((before + 1))</strong>" "$work/counted.b"

# What the server made of the package's header lines.
grep -i -E 'error|warn' "$work/run/error.log" | grep -v 'server started' | head -5 | sed 's/^/# server log: /'

[ "$failures" -eq 0 ] && echo "all end-to-end checks passed" || echo "$failures end-to-end checks failed"
exit $((failures != 0))
