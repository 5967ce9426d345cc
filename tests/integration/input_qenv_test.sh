#!/bin/bash
# VOQQEnv's report in an environment that holds exactly what the test puts
# there, compared byte for byte; and a line longer than the report's line
# buffer, which is written whole.
#   input_qenv_test.sh LIBRARY_DIR
set -u
source "$(dirname "$0")/lib/env.sh"
libdir=$(cd "$1" && pwd)
fixtures=$voq_here/fixtures/input
regina=$(command -v regina)
scratch=$(mktemp -d /tmp/voq-qenv.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=0

# Runs the report program with nothing in the environment but the arguments.
report() {
  env -i REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" REGINA_MACROS="$voq_here/lib" "$@" \
    "${voq_runner[@]}" "$regina" "$fixtures/qenv_report.rexx"
}

report QUERY_STRING='a=1&b=%41' CONTENT_TYPE= GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 \
  REQUEST_METHOD=GET SCRIPT_NAME=/cgi-bin/env.cmd PATH=/usr/bin:/bin >"$scratch/out" 2>&1
if ! cmp -s "$fixtures/qenv_report.expected" "$scratch/out"; then
  echo "report differs:"
  diff -u "$fixtures/qenv_report.expected" "$scratch/out" | cat -A
  failed=1
fi

agent=$(head -c 20000 /dev/zero | tr '\0' 'u')
report HTTP_USER_AGENT="$agent" PATH=/usr/bin:/bin >"$scratch/long" 2>&1
line=$(grep '^HTTP_USER_AGENT=' "$scratch/long")
if [ "$line" != "HTTP_USER_AGENT=        $agent" ]; then
  echo "the long line is not whole: ${#line} characters"
  failed=1
fi
if [ "$(wc -l <"$scratch/long")" -ne 31 ]; then
  echo "the long report has $(wc -l <"$scratch/long") lines, not 31"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "ok - VOQQEnv report"
exit "$failed"
