#!/bin/bash
# What lighttpd makes of the header lines the package writes: it keeps a
# status line's code but sends its own reason phrase (for a CGI Status line too),
# passes the package's other lines (adding a Date when -NOD left it out), and
# serves anything before the block as the body. Each check prints the server's answer, so the run shows it.
#
#   server_test.sh LIBRARY_DIR [regina|oorexx]
set -uo pipefail
libdir=$(cd "$1" && pwd)
export VOQ_INTERPRETER=${2:-regina}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/voq-server.XXXXXX)
source "$here/lib/server.sh"
voq_require_interpreter
trap 'stop_site; rm -rf "$work"' EXIT
start_site "$work" "$libdir" "$here/fixtures" || exit 1

failures=0
check() {  # check LABEL PROGRAM EXTENDED-REGEX-ON-THE-HEADERS
  curl -s -D "$work/h" -o "$work/b" --max-time 20 "$base/$2"
  if grep -Eq -- "$3" "$work/h"; then echo "ok - $1"; else echo "not ok - $1"; failures=$((failures + 1)); fi
  sed 's/\r$//; s/^/#   /' "$work/h" | grep -v '^#   $'
}
check 'status line: code kept, reason phrase the server own' status.rexx '^HTTP/1.1 404 Not Found'
check 'without the Date line the server adds its own' status.rexx '^Date: [A-Z][a-z]{2}, '
check 'CGI Status line: code kept, reason phrase the server own' status_line.rexx '^HTTP/1.1 404 Not Found'
check 'a block the program ends itself' noel.rexx '^X-Extra: from the program'
check 'a line before the block makes the whole output the body' diagnostic.rexx '^HTTP/1.1 200'
grep -q '^Content-Type: text/plain' "$work/b" && echo "ok - the header lines arrive in the body" \
  || { echo "not ok - the header lines arrive in the body"; failures=$((failures + 1)); }
# Loading, dropping and loading again in one program.
curl -s -D "$work/h" -o "$work/b" --max-time 20 "$base/reload.rexx"
printf '%s\n' '15 functions were loaded.' '15 functions were dropped.' '15 functions were loaded.' \
  'ADDRESS HTML after the reload' '15 functions were dropped.' >"$work/reload.expected"
if grep -q '^Content-Type: text/plain' "$work/h" && cmp -s "$work/reload.expected" "$work/b"; then
  echo "ok - VOQDrop and a reload in one program"
else
  echo "not ok - VOQDrop and a reload in one program"; failures=$((failures + 1)); cat -A "$work/h" "$work/b"
fi
exit $((failures != 0))
