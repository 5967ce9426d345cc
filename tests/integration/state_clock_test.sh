#!/bin/bash
# The 61-second rule in one REXX process whose clock the test moves: libfaketime
# reads the time from a file that the program rewrites between its calls.
# Runs under ooRexx too.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/env.sh"
voq_require_interpreter
source "$here/state_images.sh"
libdir=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/voq-clock.XXXXXX)
trap 'rm -rf "$scratch"; voq_stop_daemon' EXIT
mkdir -p "$scratch/VOQ"
image HITS=0 >"$scratch/VOQ/COUNTERS"

preload=
for candidate in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
  [ -f "$candidate" ] && preload=$candidate && break
done
[ -n "$preload" ] || { echo "not ok - libfaketime is not installed"; exit 1; }

cat >"$scratch/clock.rexx" <<'REXX'
parse arg drive
clock = drive'/clock'
file = drive'/VOQ/COUNTERS'
call value 'VOQ_DRIVE', drive, 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
/* At each second given, one addition; then the total that the file holds. */
steps = '0 1 1',
        '10 1 1',
        '60 1 1',
        '61 1 4',
        '100 1 4',
        '121 1 4',
        '122 0 6',
        '3000 5 11'
do while steps <> ''
  parse var steps at increment expected steps
  call SetClock at
  call 'check' 'add' increment 'at' at, VOQCount('HITS', increment), '0'
  call 'check' 'the file at' at, FileTotal(), expected
end
/* S saves whenever it is asked, and restarts the interval. */
call SetClock 3010
call VOQCount 'HITS'
call 'check' 'save at 3010', VOQCount('HITS', 'S'), '0'
call 'check' 'the file after S', FileTotal(), 12
call SetClock 3070
call VOQCount 'HITS'
call 'check' 'the file 60 seconds after S', FileTotal(), 12
call SetClock 3071
call VOQCount 'HITS'
call 'check' 'the file 61 seconds after S', FileTotal(), 14
exit 0

SetClock:
  at = arg(1)
  'echo 2001-01-31' right(at % 3600, 2, 0)':'right(at // 3600 % 60, 2, 0)':'right(at // 60, 2, 0) '>' clock
  parse value time('N') with hh ':' mm ':' ss
  if hh * 3600 + mm * 60 + ss <> arg(1) then say 'not ok - the clock did not move to' arg(1)':' time('N')
  return

FileTotal:
  total = c2d(reverse(charin(file, 1, 4)))
  call stream file, 'c', 'close'
  return total
REXX

out=$(cd "$scratch" && FAKETIME_TIMESTAMP_FILE="$scratch/clock" FAKETIME_NO_CACHE=1 LD_PRELOAD="$preload" \
      voq_regina "$libdir" "$scratch/clock.rexx" "$scratch" 2>&1)
echo "$out"
echo "$out" | grep -q '^not ok' && exit 1
echo "$out" | grep -q '^ok' || exit 1
exit 0
