#!/bin/bash
# End to end: the three programs of examples/ (a guestbook, a small JSON API,
# a login with an upload page), served together by a real server from one
# document root, as a browser and a client of the API use them.
#
#   examples_test.sh SERVER LIBRARY_DIR [regina|oorexx [cgi|fcgi]]
set -uo pipefail
site_server=$1
libdir=$(cd "$2" && pwd)
export VOQ_INTERPRETER=${3:-regina}
site_mode=${4:-cgi}
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/voq-examples.XXXXXX)
source "$top/tests/e2e/lib/server.sh"
voq_require_interpreter
trap 'stop_site; rm -rf "$work"' EXIT
mkdir -p "$work/htdocs"
cp -a "$top"/examples/{guestbook,api,login}/htdocs/. "$work/htdocs/"
cp "$top/examples/site/htdocs/style.css" "$work/htdocs/"
start_site "$work" "$libdir" "$work/htdocs" || exit 1
echo "# $site_server ($site_mode) at $base"
source "$top/tests/e2e/lib/check.sh"
data=$site_data/VOQ

# The guestbook: empty, then 16 entries posted at once, each kept whole.
fetch empty "$base/guestbook.rexx"
expect 'an empty guestbook says so' '<p id="empty">' "$work/empty.b"
posts=()
for i in $(seq 1 16); do
  curl -s -o /dev/null -w '%{http_code}\n' --data-urlencode "name=guest $i" \
    --data-urlencode "message=<b>line one
line two</b> & more $i" "$base/guestbook.rexx" >"$work/post$i.code" &
  posts+=($!)
done
wait "${posts[@]}"  # not the server, which runs in the background too
codes=$(cat "$work"/post*.code | sort | uniq -c | tr -s ' ')
[ "$codes" = " 16 303" ] && pass "16 posts at once are each answered 303" || fail "the posts' answers: $codes"
fetch book "$base/guestbook.rexx"
count=$(grep -c '<li id="entry-' "$work/book.b")
[ "$count" -eq 16 ] && pass 'all 16 entries are kept' || fail "$count entries of 16 kept"
expect 'an entry is escaped, line feed and all' '&lt;b&gt;line one$' "$work/book.b"
refuse 'no raw markup from an entry' '<b>line' "$work/book.b"
fetch noname --data 'name=&message=x' "$base/guestbook.rexx"
expect 'an entry without a name is refused with its phrase' '^HTTP/1.1 400' "$work/noname.h"
fetch headbook -I "$base/guestbook.rexx"
expect 'HEAD of the guestbook' '^HTTP/1.1 200' "$work/headbook.h"

# The API: the id from the query string beside a POST's form.
fetch missing "$base/api.rexx?id=3"
expect 'a missing item is 404' '^HTTP/1.1 404' "$work/missing.h"
expect 'its JSON' '^\{"error": "no such item"\}$' "$work/missing.b"
fetch created --data-urlencode 'name=Widget "two"' "$base/api.rexx?id=3"
expect 'a POST with ?id=3 creates item 3' '^HTTP/1.1 201' "$work/created.h"
expect 'the JSON type' '^Content-Type: application/json' "$work/created.h"
fetch item "$base/api.rexx?id=3"
expect 'the item reads back' '^\{"id": 3, "name": "Widget \\"two\\""\}$' "$work/item.b"
fetch badid "$base/api.rexx?id=x"
expect 'a bad id is 400' '^HTTP/1.1 400' "$work/badid.h"

# The login and the upload page.
printf 'ann s3cret\n' >"$data/account.txt"
chmod 0644 "$data/account.txt"
fetch noauth "$base/files.rexx"
expect 'the upload page without a session redirects to the login' '^Location: /login.rexx' "$work/noauth.h"
fetch wrong --data 'user=ann&password=nope' "$base/login.rexx"
expect 'a wrong password is 403' '^HTTP/1.1 403' "$work/wrong.h"
expect 'and says so' '<p id="problem">The name or the password is wrong.</p>' "$work/wrong.b"
fetch login --data 'user=ann&password=s3cret' "$base/login.rexx"
expect 'a login redirects with 303' '^HTTP/1.1 303' "$work/login.h"
expect 'to the upload page' '^Location: /files.rexx' "$work/login.h"
session=$(sed -n 's/^Set-Cookie: session=\([0-9A-F]*\);.*/\1/p' "$work/login.h" | tr -d '\r')
[ ${#session} -eq 32 ] && pass 'a session cookie' || fail "no session cookie: $(grep -i set-cookie "$work/login.h")"
printf 'first file\n' >"$work/notes.txt"
printf 'second\n' >"$work/evil"
fetch up1 -b "session=$session" -F "upload=@$work/notes.txt;filename=../../notes.txt" "$base/files.rexx"
expect 'an upload redirects back' '^HTTP/1.1 303' "$work/up1.h"
fetch up2 -b "session=$session" -F "upload=@$work/notes.txt" -F "upload=@$work/evil;filename=.htaccess" "$base/files.rexx"
fetch list -b "session=$session" "$base/files.rexx"
expect 'the list shows the first file' '<li>notes.txt</li>' "$work/list.b"
expect 'the same name again is numbered' '<li>notes-1.txt</li>' "$work/list.b"
expect 'a hidden name is made plain' '<li>htaccess</li>' "$work/list.b"
[ -f "$data/notes.txt" ] && [ "$(cat "$data/notes.txt")" = 'first file' ] && pass 'the file is kept whole' ||
  fail 'the kept file'
[ -z "$(ls "$data" | grep voq-upload)" ] && pass 'no stored upload is left' || fail "left: $(ls "$data")"
fetch forged -b 'session=00000000000000000000000000000000' "$base/files.rexx"
expect 'a forged session is sent to the login' '^Location: /login.rexx' "$work/forged.h"
[ "$failures" -eq 0 ] && echo "all end-to-end checks passed" || echo "$failures end-to-end checks failed"
exit $((failures != 0))
