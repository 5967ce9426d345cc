#!/bin/bash
# The life of counters across REXX processes run one after another, each a
# fresh CGI process: the counters file is checked byte for byte after each.
# Runs under ooRexx too.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/env.sh"
voq_require_interpreter
source "$here/state_images.sh"
source "$here/lib/redis.sh"
libdir=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/voq-life.XXXXXX)
trap 'voq_redis_stop; rm -rf "$scratch"; voq_stop_daemon' EXIT
mkdir -p "$scratch/VOQ"
# With VOQ_TEST_STORE the same processes count in Redis: every result the
# same, and the store's hash checked where the file is.
voq_store_setup "$scratch"
file=$scratch/VOQ/COUNTERS
failed=0

# Runs the REXX lines given on stdin as one process; its checks must hold.
process() {
  local label=$1 program=$scratch/$1.rexx
  {
    echo "call value 'VOQ_DRIVE', '$scratch', 'ENVIRONMENT'"
    echo "call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'"
    echo "call VOQLoad"
    cat
  } >"$program"
  local out
  out=$(cd "$scratch" && voq_regina "$libdir" "$program" 2>&1)
  echo "$out" | sed "s/^/$label: /"
  if echo "$out" | grep -q '^not ok' || ! echo "$out" | grep -q '^ok'; then failed=1; fi
}
expect_file() {
  if ! voq_in_store; then same_image "$file" "$@" || failed=1; return; fi
  local label=$1
  shift
  local want got
  want=$(printf '%s\n' "$@" | sort)
  got=$(voq_store_counters)
  if [ "$want" = "$got" ]; then echo "ok - $label (in the store)"; else
    echo "not ok - $label: the store holds"; echo "$got" | head -5; failed=1
  fi
}

process create <<'REXX'
call 'check' 'create', VOQCount('Hits', 'C'), '0'
call 'check' 'the same name in another case', VOQCount('hits', 'C'), '8'
call 'check' 'create another', VOQCount('Other', 'create'), '0'
call 'check' 'save', VOQCount('HITS', 'S'), '0'
REXX
expect_file 'created and saved' HITS=0 OTHER=0

process add <<'REXX'
call 'check' 'first addition saves', VOQCount('hits'), '0'
call 'check' 'second is held back', VOQCount('HITS', '4'), '0'
REXX
expect_file 'an addition held back is saved when its process ends' HITS=5 OTHER=0

process add-and-save <<'REXX'
call 'check' 'add', VOQCount('hits'), '0'
call 'check' 'add more', VOQCount('hiTS', '10'), '0'
call 'check' 'save', VOQCount('hits', 's'), '0'
REXX
expect_file 'saved with S' HITS=16 OTHER=0

process read <<'REXX'
call 'check' 'read', VOQCount('hits', 'R'), '16'
call 'check' 'read other', VOQCount('OTHER', 'r'), '0'
call 'check' 'delete', VOQCount('other', 'D'), '0'
call 'check' 'create in the freed slot', VOQCount('new', 'C'), '0'
call 'check' 'a third', VOQCount('third', 'C'), '0'
call 'check' 'save', VOQCount('new', 'S'), '0'
REXX
expect_file 'a deleted slot is reused' HITS=16 NEW=0 THIRD=0

process ghost <<'REXX'
call 'check' 'create without saving', VOQCount('ghost', 'C'), '0'
REXX
process after-ghost <<'REXX'
call 'check' 'a counter created is saved when its process ends', VOQCount('ghost', 'R'), '0'
REXX
expect_file 'saved by the end of a process that did not save' HITS=16 NEW=0 THIRD=0 GHOST=0

process fill <<'REXX'
do i = 5 to 64
  if VOQCount('C'i, 'C') <> 0 then say 'not ok - create C'i voq_mtxt
end
call 'check' 'save', VOQCount('HITS', 'S'), '0'
REXX
slots=(HITS=16 NEW=0 THIRD=0 GHOST=0)
for i in $(seq 5 64); do slots+=("C$i=0"); done
expect_file 'sixty-four counters' "${slots[@]}"

process sixty-fifth <<'REXX'
call 'check' 'the 65th counter', VOQCount('C65', 'C'), '8'
call 'check' 'its message', voq_msgi voq_mtxt, 'VOQCNT036E All counters are in use.'
call 'check' 'the 64th is there', VOQCount('c64', 'R'), '0'
REXX

# Reserved bytes are written back as they were read; an oversized file is
# cut to its 64 records. (The file's own rules: the store has no file.)
if ! voq_in_store; then
{ record 7 HITS '\1\2\3'; record 0 '' '\377\376\375'; head -c $((62 * 72)) /dev/zero; record 9 EXTRA; } >"$file"
process reserved <<'REXX'
call 'check' 'add', VOQCount('hits'), '0'
call 'check' 'the record after the 64th is ignored', VOQCount('extra', 'R'), '8'
REXX
if { record 8 HITS '\1\2\3'; record 0 '' '\377\376\375'; head -c $((62 * 72)) /dev/zero; } | cmp -s - "$file"; then
  echo "ok - reserved bytes kept, the file cut to 64 records"
else
  echo "not ok - reserved bytes or size"; od -A d -t x1 "$file" | head; failed=1
fi

# A file of less than one record: message 31 naming the path, once.
printf 'short' >"$file"
process unreadable <<REXX
call 'check' 'message 31', VOQCount('hits', 'R'), '12'
call 'check' 'its text', voq_msgi voq_mtxt, 'VOQCNT031S Unable to read $scratch\\VOQ\\COUNTERS file'
call 'check' 'not read again', VOQCount('hits', 'C'), '0'
call 'check' 'save over it', VOQCount('hits', '3'), '0'
REXX
expect_file 'an unreadable file replaced by the saved table' HITS=3
rm -f "$file"
else
  voq_redis_cli del 'voq:{tests}:counters' >/dev/null
fi

# A program that adds to two counters, run three times: every hit of both
# is kept. Only the first addition of a process is due for a save; the
# second is saved when the process ends.
process two-create <<'REXX'
call 'check' 'create A', VOQCount('A', 'C'), '0'
call 'check' 'create B', VOQCount('B', 'C'), '0'
REXX
for run in 1 2 3; do
  process two-counters-$run <<'REXX'
call 'check' 'add to A', VOQCount('A'), '0'
call 'check' 'add to B', VOQCount('B'), '0'
REXX
done
expect_file 'three runs that add to two counters' A=3 B=3

if voq_in_store; then
  [ -z "$(ls "$scratch/VOQ")" ] && echo "ok - no counters file beside the store" || { echo "not ok - files: $(ls "$scratch/VOQ")"; failed=1; }
else
  [ -z "$(ls "$scratch/VOQ" | grep -v '^COUNTERS$')" ] || { echo "not ok - files left behind: $(ls "$scratch/VOQ")"; failed=1; }
fi
exit $failed
