#!/bin/bash
# Runs one REXX integration test in the real interpreter against the built
# library, in a scratch directory of its own.
#
#   run.sh LIBRARY_DIR TEST.rexx [regina|oorexx]
#
# The program passes when it exits with 0, prints no "not ok" line and at
# least one "ok" line; with TEST.expected beside it, its standard output must
# equal that file byte for byte instead, under either interpreter (a test
# that meets a difference of the interpreters' own asks `parse version`).
# TEST.stdin, when present, is its standard input. A line "/* faketime: WHEN */" in the
# program runs it under faketime with that fixed start time. With
# VOQ_VALGRIND=1 the interpreter runs under valgrind's memcheck, and any
# invalid access or leak fails the test. Under ooRexx (VOQ_OOREXX names its
# rexx) the test exits with 77, skipped, when ooRexx is not there. With
# VOQ_TEST_STORE=unix or tcp the program counts in a Redis of its own
# (lib/redis.sh), started in the scratch directory and stopped afterwards.
set -u
libdir=$(cd "$1" && pwd)
program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "$0")" && pwd)
VOQ_INTERPRETER=${3:-regina}
source "$here/lib/env.sh"
source "$here/lib/redis.sh"
voq_require_interpreter
base=${program%.rexx}

scratch=$(mktemp -d /tmp/voq-rexx.XXXXXX)
trap 'voq_redis_stop; rm -rf "$scratch"; voq_stop_daemon' EXIT
voq_store_setup "$scratch"
stdin=/dev/null
[ -f "$base.stdin" ] && stdin=$base.stdin
expected=$base.expected

runner=()
when=$(sed -n 's|^/\* faketime: \(.*\) \*/$|\1|p' "$program" | head -n 1)
[ -n "$when" ] && runner=("${voq_faketime[@]}" "FAKETIME=@$when")
[ -n "${VOQ_VALGRIND:-}" ] && runner+=("${voq_memcheck[@]}")

cd "$scratch"
voq_env "$libdir"
env -u DOCUMENT_ROOT -u VOQ_DOCUMENT_ROOT_PATH -u VOQ_DRIVE -u REQUEST_METHOD \
    -u QUERY_STRING -u CONTENT_LENGTH -u SERVER_PROTOCOL -u SERVER_SOFTWARE \
    "${voq_envs[@]}" TEST_DIR="$here" TEST_SCRATCH="$scratch" VOQ_INTERPRETER="$voq_interpreter" \
    "${runner[@]}" "${voq_rexx[@]}" "$program" <"$stdin" >"$scratch/stdout" 2>"$scratch/stderr"
status=$?

failed=0
if [ -f "$expected" ]; then
  if ! cmp -s "$expected" "$scratch/stdout"; then
    echo "standard output differs from $(basename "$expected"):"
    diff -u "$expected" "$scratch/stdout" | cat -A | head -60
    failed=1
  fi
else
  grep -q '^not ok' "$scratch/stdout" && failed=1
  grep -q '^ok' "$scratch/stdout" || { echo "no checks ran"; failed=1; }
fi
[ "$status" -eq 0 ] || { echo "$voq_interpreter exited with $status"; failed=1; }
if [ "$failed" -ne 0 ] || [ -n "${VERBOSE:-}" ]; then
  cat "$scratch/stdout"
  [ -s "$scratch/stderr" ] && { echo "--- standard error:"; cat "$scratch/stderr"; }
fi
exit "$failed"
