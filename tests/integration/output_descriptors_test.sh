#!/bin/bash
# VOQOut leaves no page file open, on success or failure: with only a few
# file descriptors allowed, a thousand calls must still open pages.
set -euo pipefail
source "$(dirname "$0")/lib/env.sh"
here=$(cd "$(dirname "$0")" && pwd)
# valgrind needs descriptors of its own, so this one runs without it: the
# count of open files, not memory, is what it checks.
out=$(ulimit -n 16 && PAGE_ROOT="$here/fixtures/output" VOQ_VALGRIND= voq_regina "$1" "$here/fixtures/output/descriptors.rexx" 2>&1)
echo "$out"
! grep -q '^not ok' <<<"$out" && grep -q '^ok' <<<"$out"
