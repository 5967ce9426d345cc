#!/bin/bash
# End to end: the hostile requests that programs written as the docs once
# showed could not withstand, against the example site and the first example
# of docs/deploy.md, served on 127.0.0.1. Each must fail safely: no command
# runs, no header line is added, no redirect leaves the site, no markup or
# variable of the program is reflected, and no request sets how long a loop
# runs.
#
#   payload_test.sh lighttpd|apache|nginx LIBRARY_DIR [regina|oorexx]
set -uo pipefail
site_server=$1
libdir=$(cd "$2" && pwd)
export VOQ_INTERPRETER=${3:-regina}
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/voq-payload.XXXXXX)
source "$top/tests/e2e/lib/server.sh"
source "$top/tests/e2e/lib/doc_examples.sh"
voq_require_interpreter
trap 'stop_site; rm -rf "$work"' EXIT
# The site and the payload programs side by side in one document root.
mkdir -p "$work/docroot"
cp -p "$top"/examples/site/htdocs/* "$top"/tests/e2e/payloads/* "$work/docroot/"
# And the example programs of docs/deploy.md, exactly as it shows them.
doc_examples "$top/docs/deploy.md" "$work/docroot" >/dev/null
[ -x "$work/docroot/hello.rexx" ] || { echo "no hello.rexx example in docs/deploy.md"; exit 1; }
start_site "$work" "$libdir" "$work/docroot" || exit 1

source "$top/tests/e2e/lib/check.sh"

# 1. No command runs: the docs' example with a name that a shell would run
# (an earlier version of it called a routine it never defined).
fetch hello "$base/hello.rexx?name=x%3Bid+%3EFILE"
expect 'a shell-like name is shown as text' '^<p>Hello, x;id &gt;FILE!</p>$' "$work/hello.b"
refuse 'no command ran' 'uid=' "$work/hello.b"
if find "$work" -name FILE | grep -q .; then fail 'no file was written by a command'; else pass 'no file was written by a command'; fi
fetch hello2 "$base/hello.rexx?name=%3Cscript%3Ealert(1)%3C/script%3E%3C%26VOQ_MTXT%3E"
expect 'markup in the name is escaped' 'Hello, &lt;script&gt;alert\(1\)&lt;/script&gt;&lt;&amp;VOQ_MTXT&gt;!' "$work/hello2.b"
refuse 'no markup reflected' '<script>' "$work/hello2.b"

# 2. No header line is added, no option either: VOQEscape(value, 'O').
fetch cookie "$base/next.rexx?next=/home'+-EXT+'Set-Cookie:+s=evil"
expect 'the quoted value is one Location' "^Location: /home' -EXT 'Set-Cookie: s=evil" "$work/cookie.h"
refuse 'no Set-Cookie line added' '^Set-Cookie' "$work/cookie.h"
fetch open "$base/next.rexx?next=x'+-U+'https://evil.example/"
expect 'a second -U is part of the value' "^Location: x' -U 'https://evil.example/" "$work/open.h"
refuse 'no Location of the other site' '^Location: https://evil' "$work/open.h"
# (lighttpd refuses a line end in the query string itself; a body brings it.)
fetch crlf --data-binary 'next=/a%0D%0ASet-Cookie:+s=evil' "$base/next.rexx"
expect 'a line end in the value is refused' '^HTTP/1.1 400' "$work/crlf.h"
refuse 'no Set-Cookie line from a line end' '^Set-Cookie' "$work/crlf.h"
expect 'the refusal is message 22' '^VOQUTI022E -URI is not a valid VOQUTIL argument.$' "$work/crlf.b"

# A zero byte in a raw body, named in a header before the program's own
# status and policy: the call never succeeds with those options cut off.
printf 'a\0b' >"$work/nul.body"
for way in escape own; do
  fetch "nul-$way" --data-binary @"$work/nul.body" -H 'Content-Type: text/plain' "$base/note.rexx?way=$way"
  refuse "a zero byte in the body ($way quoting) gives no 200" '^HTTP/1.1 200' "$work/nul-$way.h"
  expect "... but the program's refusal" '^HTTP/1.1 400' "$work/nul-$way.h"
done
expect 'VOQEscape refuses the value' '^VOQESC059E$' "$work/nul-escape.b"
expect 'VOQUtils refuses the option string' '^VOQUTI022E$' "$work/nul-own.b"
printf 'a b' >"$work/plain.body"
fetch plain --data-binary @"$work/plain.body" -H 'Content-Type: text/plain' "$base/note.rexx?way=escape"
expect 'a body without one gets every option' '^HTTP/1.1 403' "$work/plain.h"
expect '... the policy among them' '^Content-Security-Policy: default-src .none.' "$work/plain.h"

# The site's own redirect follows only its own paths.
for target in "/home'+-EXT+'Set-Cookie:+s=evil" "x'+-U+'https://evil.example/" "https://evil.example/" \
              "//evil.example/" "/%5Cevil.example/" "/a'b"; do
  fetch redirect "$base/redirect.rexx?next=$target"
  expect "redirect to $target stays on the site" '^Location: /index.rexx' "$work/redirect.h"
  refuse "redirect to $target adds no header" '^Set-Cookie' "$work/redirect.h"
done
fetch redirect --data-binary 'next=/a%0D%0ASet-Cookie:+s=evil' "$base/redirect.rexx"
expect 'redirect to a path with a line end stays on the site' '^Location: /index.rexx' "$work/redirect.h"
refuse 'redirect to a path with a line end adds no header' '^Set-Cookie' "$work/redirect.h"
fetch local "$base/redirect.rexx?next=/page.rexx%3Fname%3Dhelp.html"
expect 'a path of the site is followed' '^Location: /page.rexx\?name=help.html' "$work/local.h"

# 3. No markup and no variable of the program reflected by page.rexx.
for name in '%3Cscript%3Ealert(1)%3C/script%3E' '%3C%26VOQ_MTXT%3E' '%3C%26:VOQ_MSGI%3E' 'help.html%3C%26TITLE%3E' \
            'x.html%3Cb%3E' '..%2Findex.rexx' 'HELP.HTML.bak'; do
  fetch page "$base/page.rexx?name=$name"
  expect "page name $name is not found" '^HTTP/1.1 404' "$work/page.h"
  refuse "page name $name reflects nothing" '<script>|OK!|VOQVOQ|Help' "$work/page.b"
done
fetch help "$base/page.rexx?name=help.html"
expect 'a page of the site is served' '<h1 id="help">Help</h1>' "$work/help.b"

# show.rexx reflects field values and names escaped, markers unresolved.
# (Names are not decoded: a body brings a "<" in one.)
fetch fields --data-binary 'name=%3C%26VOQ_MTXT%3E&comment=%3C%26:VOQ_MSGI%3E&<b>=x' "$base/show.rexx"
expect 'a marker in a value is shown as text' '<td id="shown-name">&lt;&amp;VOQ_MTXT&gt;</td>' "$work/fields.b"
expect 'an escaped marker in a value is shown as text' '<pre>&lt;&amp;:VOQ_MSGI&gt;</pre>' "$work/fields.b"
expect 'a field name is escaped' '<li>&lt;B&gt;=x</li>' "$work/fields.b"
refuse 'no variable of the program reflected' 'OK!|VOQVOQ000I|<b>' "$work/fields.b"

# 4. A request cannot set a loop bound: a field named 0, by GET and by POST.
fetch zero "$base/show.rexx?0=999999999"
expect 'a field named 0 is answered' '^HTTP/1.1 200' "$work/zero.h"
count=$(sed -n 's|.*<td id="shown-count">\([0-9]*\)</td>.*|\1|p' "$work/zero.b")
if [ "$count" = 1 ]; then pass "the loop is bounded by the request: one element listed"
else fail "the loop is bounded by the request (count '$count')"; fi
fetch zeropost --data-binary '0=999999999&name=a' "$base/show.rexx"
expect 'a field named 0 by POST is answered' '<td id="shown-name">a</td>' "$work/zeropost.b"
count=$(sed -n 's|.*<td id="shown-count">\([0-9]*\)</td>.*|\1|p' "$work/zeropost.b")
if [ "$count" = 2 ]; then pass "the POST loop is bounded by the request: two elements listed"
else fail "the POST loop is bounded by the request (count '$count')"; fi

# What a command the program ran would inherit from a request's Proxy
# header: CGI passes headers on as HTTP_ variables. lighttpd and Apache leave
# this one out, so that HTTP_PROXY cannot steer the program's own HTTP
# clients; nginx with fcgiwrap passes it on, as docs/deploy.md warns.
fetch proxy -H 'Proxy: http://evil.example:3128' "$base/proxy.rexx"
case $site_server in
  nginx) expect 'nginx passes the Proxy header on as HTTP_PROXY' '^HTTP_PROXY=http://evil.example:3128$' "$work/proxy.b" ;;
  *) expect 'the Proxy header does not become HTTP_PROXY' '^HTTP_PROXY=$' "$work/proxy.b" ;;
esac

[ "$failures" -eq 0 ] && echo "all payload checks passed" || echo "$failures payload checks failed"
exit $((failures != 0))
