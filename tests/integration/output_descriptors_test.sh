#!/bin/bash
# VOQOut leaves no page file open, on success or failure: with only a few
# file descriptors allowed, a thousand calls must still open pages.
# Runs under ooRexx too.
set -euo pipefail
source "$(dirname "$0")/lib/env.sh"
voq_require_interpreter
trap voq_stop_daemon EXIT
here=$(cd "$(dirname "$0")" && pwd)
out=$(ulimit -Sn 16 && PAGE_ROOT="$here/fixtures/output" voq_regina "$1" "$here/fixtures/output/descriptors.rexx" 2>&1)
echo "$out"
! grep -q '^not ok' <<<"$out" && grep -q '^ok' <<<"$out"
