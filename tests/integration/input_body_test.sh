#!/bin/bash
# VOQParse in separate processes on bodies that no single program's input
# can hold together: random and raw bytes, zero bytes, a body at the end of
# input without a line feed, and one run under valgrind.
# Runs under ooRexx too, but for the valgrind run.
#   input_body_test.sh LIBRARY_DIR
set -u
source "$(dirname "$0")/lib/env.sh"
voq_require_interpreter
libdir=$(cd "$1" && pwd)
fixtures=$voq_here/fixtures/input
scratch=$(mktemp -d /tmp/voq-body.XXXXXX)
trap 'rm -rf "$scratch"; voq_stop_daemon' EXIT
cd "$scratch"
failed=0

# parse BODY_FILE LENGTH [list]: runs the hostile-body program on it.
parse() {
  local out
  out=$(REQUEST_METHOD=POST CONTENT_LENGTH=$2 voq_regina "$libdir" "$fixtures/hostile.rexx" "${3:-}" <"$1" 2>&1)
  local status=$?
  if [ "$status" -ne 0 ] || [ "$out" != "ok - hostile body" ]; then
    echo "not ok - body $(basename "$1") length $2: status $status: $out"
    failed=1
  fi
}

# Bodies from an alphabet of the characters that matter, with a fixed seed.
for seed in 1 2 3 4 5 6 7 8; do
  awk -v seed="$seed" 'BEGIN {
    srand(seed); a = "&&&&===%%%%++..  aZ09fF!?*\t-x"; n = (seed % 2) ? 4096 : 200
    for (i = 0; i < n; i++) printf "%s", substr(a, int(rand() * length(a)) + 1, 1)
  }' >"random$seed"
  parse "random$seed" 4096
  parse "random$seed" 4096 list
done

# Every byte value from 1 up, then zero, 17 times over (the first line feed
# ends the read); and the same without line feeds and zero bytes, so that all
# 4096 characters are read.
for round in $(seq 17); do
  for i in $(seq 1 255) 0; do printf "\\$(printf '%03o' "$i")"; done
done >raw
tr -d '\n\000' <raw >raw_plain
for body in raw raw_plain; do
  parse $body 4096
  parse $body 4096 list
done

# A zero byte ends the data; -I publishes what comes before it.
printf 'a=1\0b=2' >zero
printf "call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'\ncall VOQLoad\nrc = VOQParse('-I -F -K')\nsay rc voq.0 voq.a value('QUERY_CONTENTS', , 'ENVIRONMENT')\n" >zero.rexx
out=$(REQUEST_METHOD=POST CONTENT_LENGTH=7 voq_regina "$libdir" "$scratch/zero.rexx" <zero 2>&1)
if [ "$out" != "0 1 1 a=1" ]; then
  echo "not ok - zero byte in the body: $out"
  failed=1
fi

# The longest body at the end of input, with no line feed after it.
head -c 4096 random1 >exact
parse exact 4096

if [ "$voq_interpreter" = regina ] && command -v valgrind >/dev/null; then
  out=$(REQUEST_METHOD=POST CONTENT_LENGTH=4096 REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" \
    REGINA_MACROS="$voq_here/lib" valgrind -q --error-exitcode=99 regina "$fixtures/hostile.rexx" <random3 2>&1)
  if [ $? -ne 0 ] || [ "$out" != "ok - hostile body" ]; then
    echo "not ok - under valgrind: $out"
    failed=1
  fi
fi

[ "$failed" -eq 0 ] && echo "ok - hostile bodies"
exit "$failed"
