#!/bin/bash
# tools/cgi-run as the README shows it: the example prints its whole page,
# the top half from the page file beside the program included, since the
# program's directory is its document root unless -e DOCUMENT_ROOT= names
# another.
#   tools_cgi_run_test.sh LIBRARY_DIR
set -u
source "$(dirname "$0")/lib/env.sh"
libdir=$(cd "$1" && pwd)
top=$(cd "$voq_here/../.." && pwd)
scratch=$(mktemp -d /tmp/voq-cgi-run.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=0
has() {  # has NAME FILE LINE [no]
  local found=no
  grep -qF -- "$3" "$2" && found=yes
  if [ "$found" = "${4:-yes}" ]; then echo "ok - $1"; else echo "not ok - $1: [$3] found: $found"; head -20 "$2"; failed=1; fi
}

VOQ_CGI_RUNNER="${voq_runner[*]}" "$top/tools/cgi-run" -l "$libdir" -q 'name=Ann' "$top/examples/site/htdocs/show.rexx" \
  >"$scratch/page" 2>"$scratch/err"
has 'the top half of the page' "$scratch/page" '<title>What you sent</title>'
has 'the bottom half of the page' "$scratch/page" '<li>NAME=Ann</li>'
[ -s "$scratch/err" ] && { echo "not ok - standard error holds:"; cat "$scratch/err"; failed=1; }

VOQ_CGI_RUNNER="${voq_runner[*]}" "$top/tools/cgi-run" -l "$libdir" -e DOCUMENT_ROOT="$scratch" -q 'name=Ann' \
  "$top/examples/site/htdocs/show.rexx" >"$scratch/other" 2>&1
has 'another document root when asked for' "$scratch/other" '<title>What you sent</title>' no
has 'the header block still there' "$scratch/other" 'Content-Type: text/html; charset=utf-8'
exit "$failed"
