#!/bin/bash
# What each web server makes of the header lines the package writes: the
# status (in the form the package chose for that server), the reason phrase,
# the package's Date, Server and Content-Length lines, a block the program
# ends itself, and anything before the block. Each check prints the server's
# answer, so the run shows what docs/deploy.md reports. MODE fcgi runs the
# programs in a voqserv-fcgi pool: the servers' answers are the same.
#
#   server_test.sh SERVER LIBRARY_DIR [regina|oorexx [cgi|fcgi]]
set -uo pipefail
site_server=$1
libdir=$(cd "$2" && pwd)
export VOQ_INTERPRETER=${3:-regina}
site_mode=${4:-cgi}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/voq-server.XXXXXX)
source "$here/lib/server.sh"
voq_require_interpreter
trap 'stop_site; rm -rf "$work"' EXIT
start_site "$work" "$libdir" "$here/fixtures" || exit 1

failures=0
fetched=
# check LABEL PROGRAM EXTENDED-REGEX-ON-THE-HEADERS [absent]: the headers hold
# a line that matches (or, with "absent", none does).
check() {
  if [ "$fetched" != "$2" ]; then
    curl -s -D "$work/h" -o "$work/b" --max-time 20 "$base/$2"
    tr -d '\r' <"$work/h" >"$work/headers"
    fetched=$2
    echo "# $site_server ($site_mode), $2:"
    sed 's/^/#   /' "$work/headers" | grep -v '^#   $'
  fi
  local found=1
  grep -Eq -- "$3" "$work/headers" || found=0
  if [ "$found" -eq "$([ "${4:-}" = absent ] && echo 0 || echo 1)" ]; then echo "ok - $1"
  else echo "not ok - $1"; failures=$((failures + 1)); fi
}
imf_date='^Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} '
package_date='^Date: [A-Z][a-z]+day, [0-9]{2}-[A-Z][a-z]{2}-[0-9]{2} '

case $site_server in
  lighttpd)
    check 'status line: code kept, reason phrase the server own' status.rexx '^HTTP/1.1 404 Not Found$'
    check 'CGI Status line: code kept, reason phrase the server own' status_line.rexx '^HTTP/1.1 404 Not Found$'
    check 'the package Date line kept' lines.rexx "$package_date"
    check 'the package Content-Length kept' lines.rexx '^Content-Length: 5$'
    if [ "$site_mode" = fcgi ]; then
      # mod_fastcgi, unlike mod_cgi, takes no malformed header block.
      check 'a line before the block is a bad gateway' diagnostic.rexx '^HTTP/1.1 502'
    else
      check 'a line before the block makes the whole output the body' diagnostic.rexx '^HTTP/1.1 200'
      grep -q '^Content-Type: text/plain' "$work/b" && echo "ok - the header lines arrive in the body" \
        || { echo "not ok - the header lines arrive in the body"; failures=$((failures + 1)); }
    fi
    ;;
  apache)
    check 'status (as a CGI Status line): code and reason kept' status.rexx '^HTTP/1.1 404 No Such Page$'
    check 'CGI Status line: code and reason kept' status_line.rexx '^HTTP/1.1 404 Not Here$'
    if [ "$site_mode" = fcgi ]; then
      # mod_proxy_fcgi, unlike the CGI modules, keeps the program's Date.
      check 'the package Date line kept' lines.rexx "$package_date"
    else
      check 'the package Date line replaced by the server own' lines.rexx "$imf_date"
      check 'no Date line of the package' lines.rexx "$package_date" absent
    fi
    check 'the Server line the server own' lines.rexx '^Server: Apache'
    check 'the package Content-Length dropped' wrong_length.rexx '^Content-Length: 99$' absent
    check 'a line before the block is a server error' diagnostic.rexx '^HTTP/1.1 500'
    ;;
  nginx)
    check 'status (as a CGI Status line): code and reason kept' status.rexx '^HTTP/1.1 404 No Such Page$'
    check 'CGI Status line: code and reason kept' status_line.rexx '^HTTP/1.1 404 Not Here$'
    check 'the package Date line kept' lines.rexx "$package_date"
    check 'the package Content-Length kept' lines.rexx '^Content-Length: 5$'
    check 'a line before the block is a bad gateway' diagnostic.rexx '^HTTP/1.1 502'
    ;;
  busybox)
    check 'status line: code and reason kept' status.rexx '^HTTP/1.1 404 No Such Page$'
    check 'without the Date line the server adds none' status.rexx '^Date: ' absent
    check 'CGI Status line: a header line of a 200 response' status_line.rexx '^HTTP/1.1 200 OK$'
    check 'CGI Status line passed as it is' status_line.rexx '^Status: 404 Not Here$'
    check 'the package Date line kept' lines.rexx "$package_date"
    check 'the package Content-Length kept' lines.rexx '^Content-Length: 5$'
    ;;
esac
[ "$site_server" = busybox ] ||
check 'without the Date line the server adds its own' status.rexx "$imf_date"
check 'one Server line' lines.rexx '^Server: '
[ "$(grep -c '^Server: ' "$work/headers")" -eq 1 ] || { echo "not ok - two Server lines"; failures=$((failures + 1)); }
check 'a free -H line kept' lines.rexx '^X-Mark: kept$'
check 'a block the program ends itself' noel.rexx '^X-Extra: from the program$'
# Loading, dropping and loading again in one program.
curl -s -D "$work/h" -o "$work/b" --max-time 20 "$base/reload.rexx"
printf '%s\n' '20 functions were loaded.' '20 functions were dropped.' '20 functions were loaded.' \
  'ADDRESS HTML after the reload' '20 functions were dropped.' >"$work/reload.expected"
if grep -q '^Content-Type: text/plain' "$work/h" && cmp -s "$work/reload.expected" "$work/b"; then
  echo "ok - VOQDrop and a reload in one program"
else
  echo "not ok - VOQDrop and a reload in one program"; failures=$((failures + 1)); cat -A "$work/h" "$work/b"
fi
exit $((failures != 0))
