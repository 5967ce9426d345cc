#!/bin/bash
# Many REXX processes at once, as concurrent CGI requests run: every process
# adds to one shared counter several times and to a counter of its own; at
# the end the file holds exactly every addition, and no reader in between
# ever found it anything but whole. Then processes killed in mid-save leave
# the file whole as well. With VOQ_TEST_STORE=unix or tcp the same processes
# count in Redis, where the counts must be as exact; the file's own checks
# (whole at every moment, no temporary file) are then that no file is made.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/env.sh"
source "$here/lib/redis.sh"
libdir=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/voq-concurrency.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]+"${pids[@]}"}"; do kill -9 "$pid" 2>/dev/null; done
  voq_redis_stop
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/VOQ"
voq_store_setup "$scratch"
file=$scratch/VOQ/COUNTERS
processes=40
additions=5
failed=0

header() {
  echo "call value 'VOQ_DRIVE', '$scratch', 'ENVIRONMENT'"
  echo "call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'"
  echo "call VOQLoad"
}

{ header; cat <<'REXX'
if VOQCount('HITS', 'C') <> 0 | VOQCount('HITS', 'S') <> 0 then say 'not ok - setup:' voq_mtxt
REXX
} >"$scratch/setup.rexx"

# Each worker waits for the starting signal (the end of its standard input),
# then adds. Its first addition saves at once; the others wait for its S.
{ header; cat <<REXX
parse arg n
call linein
if VOQCount('P'n, 'C') <> 0 then say 'not ok - create P'n':' voq_mtxt
do i = 1 to $additions
  if VOQCount('HITS') <> 0 then say 'not ok - add' i 'in' n':' voq_mtxt
end
if VOQCount('P'n, n) <> 0 then say 'not ok - add to P'n':' voq_mtxt
if VOQCount('HITS', 'S') <> 0 then say 'not ok - save in' n':' voq_mtxt
say 'ok - worker' n
REXX
} >"$scratch/worker.rexx"

{ header; cat <<'REXX'
parse arg processes additions
call 'check' 'the shared counter', VOQCount('HITS', 'R'), processes * additions
do n = 1 to processes
  if VOQCount('P'n, 'R') <> n then say 'not ok - counter P'n 'holds' VOQCount('P'n, 'R') voq_mtxt
end
say 'ok - every counter of its own'
REXX
} >"$scratch/reader.rexx"

# One REXX process in the scratch directory, bounded in time; with exec the
# process id that $! gives is the interpreter's own.
run() {
  local program=$scratch/$1
  shift
  cd "$scratch" && exec env REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" REGINA_MACROS="$voq_here/lib" \
    timeout -s KILL 120 "${voq_runner[@]}" regina "$program" "$@"
}

(run setup.rexx) | tee "$scratch/setup.out"
grep -q '^not ok' "$scratch/setup.out" && failed=1

# A watcher reads the file over and over while the workers run: it must
# always find the whole table.
mkfifo "$scratch/start"
( while ! voq_in_store && [ ! -e "$scratch/done" ]; do
    size=$(stat -c %s "$file" 2>/dev/null || echo missing)
    [ "$size" = 4608 ] || echo "not ok - a reader found the file at size $size"
  done ) >"$scratch/watch.out" &
watcher=$!

# Both ends of the starting pipe are opened here, once, so that no worker
# waits in an open of its own (a slow one would otherwise find the writer gone
# and wait for ever); closing the writing end starts them all at once.
exec 5<>"$scratch/start" 3<"$scratch/start" 4>"$scratch/start" 5>&-
for n in $(seq 1 $processes); do
  (exec 4>&-; run worker.rexx "$n") <&3 >"$scratch/worker.$n.out" 2>&1 &
  pids+=($!)
done
exec 3<&- 4>&-
for pid in "${pids[@]}"; do
  wait "$pid" || { echo "not ok - a worker ended with $?"; failed=1; }
done
pids=()
touch "$scratch/done"
wait "$watcher"

cat "$scratch"/worker.*.out | grep -v '^ok - worker' 
[ "$(cat "$scratch"/worker.*.out | grep -c '^ok - worker')" -eq $processes ] || { echo "not ok - not every worker finished"; failed=1; }
grep -q '^not ok' "$scratch"/worker.*.out && failed=1
if [ -s "$scratch/watch.out" ]; then head -5 "$scratch/watch.out"; failed=1; else echo "ok - readers always found the whole file"; fi

(run reader.rexx "$processes $additions") | tee "$scratch/reader.out"
grep -q '^not ok' "$scratch/reader.out" && failed=1
grep -q '^ok - the shared counter' "$scratch/reader.out" || failed=1
leftovers=$(ls "$scratch/VOQ" | grep -v '^COUNTERS$')
voq_in_store && leftovers=$(ls "$scratch/VOQ")
[ -z "$leftovers" ] && echo "ok - no temporary file left" || { echo "not ok - left behind: $leftovers"; failed=1; }

# Processes killed at random moments of their saves: whatever they had not
# saved is lost, but the file stays a whole table with every counter in it.
{ header; cat <<'REXX'
do forever
  call VOQCount 'HITS'
  call VOQCount 'HITS', 'S'
end
REXX
} >"$scratch/looper.rexx"
for n in $(seq 1 16); do
  (run looper.rexx) >/dev/null 2>&1 &
  pids+=($!)
done
sleep 1
{
  for pid in "${pids[@]}"; do pkill -9 -P "$pid"; done  # the interpreters, under their timeouts
  for pid in "${pids[@]}"; do wait "$pid"; done
} 2>/dev/null
pids=()
size=$(stat -c %s "$file" 2>/dev/null)
voq_in_store && size=4608
[ "$size" = 4608 ] && echo "ok - the file is whole after the kills" || { echo "not ok - size $size after the kills"; failed=1; }
{ header; cat <<'REXX'
parse arg processes additions
call 'check' 'the shared counter survived', VOQCount('HITS', 'R') >= processes * additions, 1
do n = 1 to processes
  if VOQCount('P'n, 'R') <> n then say 'not ok - counter P'n 'after the kills'
end
REXX
} >"$scratch/after.rexx"
(run after.rexx "$processes $additions") | tee "$scratch/after.out"
grep -q '^not ok' "$scratch/after.out" && failed=1
exit $failed
