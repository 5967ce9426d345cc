#!/bin/bash
# Standard error as a server's error log sees it: the site settings' lines
# and, with VOQ_LOG=stderr, one line for each call that failed, while the
# page on standard output keeps its header block first.
#   frame_log_test.sh LIBRARY_DIR
set -u
source "$(dirname "$0")/lib/env.sh"
voq_require_interpreter
libdir=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/voq-log.XXXXXX)
trap 'rm -rf "$scratch"; voq_stop_daemon' EXIT
failed=0
voq_env "$libdir"

run() {
  env -i PATH="$PATH" "${voq_envs[@]}" REQUEST_METHOD=GET QUERY_STRING='a=1' VOQ_MAX_FIELDS=lots "$@" \
    "${voq_runner[@]}" "${voq_rexx[@]}" "$voq_here/fixtures/frame/log.rexx" >"$scratch/stdout" 2>"$scratch/stderr"
}
same() {
  if cmp -s "$2" "$3"; then echo "ok - $1"; else echo "not ok - $1:"; diff -u "$2" "$3" | cat -A; failed=1; fi
}

cat >"$scratch/page" <<'PAGE'
Server: <Info not available>
Content-Type: text/plain
MIME-Version: 1.0

page &lt;b&gt;
PAGE
settings='VOQCFG058E Environment variable VOQ_MAX_FIELDS is not a whole number up to 1000000: "lots" is ignored and 2000 is used.'

run
same 'the page is whole without VOQ_LOG' "$scratch/page" "$scratch/stdout"
printf '%s\n' "$settings" >"$scratch/want"
same 'the settings line alone on standard error' "$scratch/want" "$scratch/stderr"

run VOQ_LOG=stderr
same 'the page is whole with VOQ_LOG' "$scratch/page" "$scratch/stdout"
cat >"$scratch/want" <<WANT
$settings
voqserv: VOQUtils: VOQUTI022E -Q is not a valid VOQUTIL argument.
voqserv: VOQParse: VOQPAR019E Option -Z not supported.
voqserv: VOQEscape: VOQCNT034E The second argument "Q" is invalid
voqserv: VOQParse: VOQPAR006W VOQParse has already been called from this CGI application. Request is ignored.
WANT
same 'one line for each failed call' "$scratch/want" "$scratch/stderr"

exit "$failed"
