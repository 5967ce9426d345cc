#!/bin/bash
# End to end, through a real server: the example site's upload page (a
# multipart/form-data form with a file input), its cookie page, and bodies
# that the package refuses, whose error pages must still arrive.
#
#   upload_test.sh SERVER LIBRARY_DIR      (SERVER: lighttpd, apache or nginx)
set -uo pipefail
site_server=$1
libdir=$(cd "$2" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/voq-e2e-upload.XXXXXX)
source "$top/tests/e2e/lib/server.sh"
trap 'stop_site; rm -rf "$work"' EXIT
start_site "$work" "$libdir" || exit 1
echo "# $site_server at $base"

source "$top/tests/e2e/lib/check.sh"
fetch_seconds=30  # a megabyte through each server
uploads_left() { find "$site_data/VOQ" -name 'voq-upload-*' | wc -l; }

fetch form "$base/upload.rexx"
expect 'upload form' '<form id="upload" action="/upload.rexx" method="post" enctype="multipart/form-data">' "$work/form.b"

# A 1 MB binary file and a title arrive byte for byte; nothing is left after.
head -c 1048576 /dev/urandom >"$work/photo.bin"
fetch upload -F 'title=Holiday <1>' -F "upfile=@$work/photo.bin;type=image/x-test" "$base/upload.rexx"
expect 'upload status' '^HTTP/1.1 200' "$work/upload.h"
expect 'upload title' '<td id="got-title">Holiday &lt;1&gt;</td>' "$work/upload.b"
expect 'upload file name' '<td id="got-name">photo.bin</td>' "$work/upload.b"
expect 'upload size' '<td id="got-size">1048576</td>' "$work/upload.b"
expect 'upload type' '<td id="got-type">image/x-test</td>' "$work/upload.b"
sed -n 's|.*<pre id="got-hex">\([0-9A-F]*\)</pre>.*|\1|p' "$work/upload.b" | xxd -r -p >"$work/received.bin"
if cmp -s "$work/received.bin" "$work/photo.bin"; then pass 'upload byte for byte'; else fail 'upload byte for byte'; fi
[ "$(uploads_left)" -eq 0 ] && pass 'no upload left behind' || fail "no upload left behind ($(uploads_left))"

# Forged file variables: a urlencoded body and a multipart text part naming
# upfile.file set nothing; the page sees no file. A file under a field name
# that is no REXX symbol is still stored and listed.
fetch forge -d 'title=t&upfile=a&upfile.file=/etc/passwd&upfile.size=80' "$base/upload.rexx"
expect 'urlencoded upfile.file forges nothing' '<p id="no-file">' "$work/forge.b"
if grep -q 'passwd\|got-size' "$work/forge.b"; then fail 'no forged path shown'; else pass 'no forged path shown'; fi
fetch forge2 -F 'title=t' -F 'upfile.file=/etc/passwd' -F 'upfile.size=80' "$base/upload.rexx"
expect 'multipart upfile.file forges nothing' '<p id="no-file">' "$work/forge2.b"
printf 'abc' >"$work/b.txt"
fetch batch -F 'title=t' -F "batch-1=@$work/b.txt" -F "upfile=@$work/b.txt" "$base/upload.rexx"
expect 'upload beside batch-1' '<td id="got-size">3</td>' "$work/batch.b"
fetch dup -H 'Content-Type: multipart/form-data; boundary=b' --data-binary $'--b\r\nContent-Disposition: form-data; name="title"\r\nContent-Disposition: form-data; name="upfile.file"\r\n\r\nx\r\n--b--\r\n' "$base/upload.rexx"
expect 'two Content-Disposition headers refused' 'two Content-Disposition headers' "$work/dup.b"

# A 500 kB textarea, within the page's VOQ_MAX_FORM_DATA of 600,000.
head -c 500000 /dev/zero | tr '\0' 'n' >"$work/notes.txt"
fetch notes -F 'title=t' -F "notes=<$work/notes.txt" "$base/upload.rexx"
expect '500 kB textarea arrives whole' '<td id="got-notes-length">500000</td>' "$work/notes.b"
expect 'no file: none stored' '<p id="no-file">' "$work/notes.b"

# Refused bodies: the program's own page still arrives.
head -c 4500000 /dev/zero >"$work/big.bin"
fetch big -F 'title=t' -F "upfile=@$work/big.bin" "$base/upload.rexx"
expect 'too large an upload: the page arrives' 'The upload was refused: The uploaded files are longer than 4000000 bytes.' "$work/big.b"
[ "$(uploads_left)" -eq 0 ] && pass 'a refused upload leaves nothing' || fail 'a refused upload leaves nothing'
printf -- '--b\r\nContent-Disposition: form-data; name="title"\r\n\r\nx\r\n' >"$work/cut.txt"
fetch cut -H 'Content-Type: multipart/form-data; boundary=b' --data-binary "@$work/cut.txt" "$base/upload.rexx"
expect 'malformed body refused' 'The multipart form data is malformed: no closing boundary.' "$work/cut.b"
head -c 70000 /dev/zero | tr '\0' 'a' | sed 's/^/name=/' >"$work/long.txt"
fetch long --data-binary "@$work/long.txt" "$base/show.rexx"
expect 'urlencoded body over 4096: the error page arrives' 'The form could not be read' "$work/long.b"

# The cookie page: set on the first visit, read back on the next.
fetch cookie1 -c "$work/jar" "$base/cookie.rexx"
expect 'first visit' '<p id="first">' "$work/cookie1.b"
expect 'cookie set, HttpOnly' '^Set-Cookie: visits=1; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax' "$work/cookie1.h"
fetch cookie2 -b "$work/jar" -c "$work/jar" "$base/cookie.rexx"
expect 'cookie read back' '<strong id="seen">1</strong>' "$work/cookie2.b"
fetch cookie3 -b "$work/jar" "$base/cookie.rexx"
expect 'cookie counted' '<strong id="seen">2</strong>' "$work/cookie3.b"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
