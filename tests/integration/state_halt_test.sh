#!/bin/bash
# A program that waits for the counters lock, held by a process that does not
# let go, is halted by SIGTERM as soon as it arrives: the wait ends, the read
# reports message 31, and the interpreter halts the program at its next
# clause, long before the lock limit. A signal that is no halt signal
# (SIGCHLD, as a host's child ending sends it) does not end the wait: the
# program still gets the lock once the holder lets go.
# Runs under ooRexx too.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/env.sh"
voq_require_interpreter
libdir=$(cd "$1" && pwd)
lock_holder=$2
scratch=$(mktemp -d /tmp/voq-halt.XXXXXX)
holder=
trap '[ -n "$holder" ] && kill -9 "$holder" 2>/dev/null; rm -rf "$scratch"; voq_stop_daemon' EXIT
mkdir -p "$scratch/VOQ"
failed=0
ok() { echo "ok - $1"; }
not_ok() { echo "not ok - $1"; failed=1; }

cat >"$scratch/wait.rexx" <<REXX
options NOEXT_COMMANDS_AS_FUNCS
signal on halt
call value 'VOQ_DRIVE', '$scratch', 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQCount 'HITS', 'C'
call VOQCount 'HITS', 'S'
say 'waiting'
result = VOQCount('HITS', 'R')
say 'result' result voq_msgi
exit 0
halt:
say 'halted' voq_msgi
exit 3
REXX

# The program, started once to make the file, then behind the held lock;
# its process id is the interpreter's own.
(cd "$scratch" && voq_regina "$libdir" "$scratch/wait.rexx" >/dev/null 2>&1)
start_waiting() {
  "$lock_holder" "$scratch/VOQ/COUNTERS" w >"$scratch/holder.out" &
  holder=$!
  for _ in $(seq 1 500); do grep -q held "$scratch/holder.out" 2>/dev/null && break; sleep 0.01; done
  voq_env "$libdir"
  (cd "$scratch" && exec env VOQ_LOCK_TIMEOUT=20000 "${voq_envs[@]}" "${voq_rexx[@]}" "$scratch/wait.rexx") \
    >"$scratch/wait.out" 2>&1 &
  program=$!
  for _ in $(seq 1 500); do grep -q waiting "$scratch/wait.out" 2>/dev/null && break; sleep 0.01; done
  sleep 0.3
  started=$(date +%s%N)
}
finished() {
  wait "$program"
  status=$?
  took_ms=$((($(date +%s%N) - started) / 1000000))
  output=$(grep -v waiting "$scratch/wait.out" | head -1)
}

start_waiting
kill -TERM "$program"
finished
[ "$took_ms" -lt 5000 ] && ok "SIGTERM ended the wait in $took_ms ms, not 20 s" || not_ok "SIGTERM took $took_ms ms"
[ "$output" = "halted VOQCNT031S" ] && ok "the wait reported message 31 and the program was halted" ||
  not_ok "the program said [$output], status $status"
kill -9 "$holder"
wait "$holder" 2>/dev/null
holder=

start_waiting
for _ in 1 2 3; do kill -CHLD "$program"; sleep 0.2; done
sleep 0.4
kill -9 "$holder"
wait "$holder" 2>/dev/null
holder=
finished
[ "$output" = "result 0 VOQVOQ000I" ] && ok "SIGCHLD did not end the wait: the read got the lock once it was let go" ||
  not_ok "after SIGCHLD the program said [$output], status $status"
[ "$took_ms" -ge 900 ] && ok "it waited for the holder ($took_ms ms)" || not_ok "it waited only $took_ms ms"
exit $failed
