#!/bin/bash
# Registrations that another process left: under ooRexx its rxapi daemon
# keeps what RxFuncAdd registered for every process of the user, so a later
# process meets the package's names already registered. VOQLoad still
# prints nothing and counts 16, and VOQDrop counts 16, as in a fresh process.
# Runs under ooRexx too.
#   frame_daemon_test.sh LIBRARY_DIR
set -u
source "$(dirname "$0")/lib/env.sh"
voq_require_interpreter
libdir=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/voq-daemon.XXXXXX)
trap 'rm -rf "$scratch"; voq_stop_daemon' EXIT
cd "$scratch"

cat >leave.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
names = 'VOQAssign VOQCount VOQDrop VOQEscape VOQLoad VOQOut VOQParse VOQQEnv VOQQMethod',
        'VOQSendMail VOQSwapClose VOQSwapIn VOQSwapOpen VOQSwapOut VOQUtils'
do i = 1 to words(names)
  call RxFuncAdd word(names, i), 'VOQServ', word(names, i)
end
say 'left'
REXX
cat >load.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
say voq_mtxt
call VOQDrop
say voq_mtxt
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
say voq_mtxt
REXX
failed=0
first=$(voq_regina "$libdir" ./leave.rexx 2>&1)
[ "$first" = left ] || { echo "not ok - the first process: $first"; failed=1; }
expected=$(printf '%s\n' '20 functions were loaded.' '20 functions were dropped.' '20 functions were loaded.')
for run in second third; do
  out=$(voq_regina "$libdir" ./load.rexx 2>&1)
  if [ "$out" = "$expected" ]; then echo "ok - $run process: silent, 16 loaded and dropped"
  else echo "not ok - $run process:"; echo "$out"; failed=1; fi
done
exit "$failed"
