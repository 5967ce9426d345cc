#!/bin/bash
# The counters file as administrators set it up: shared by two web servers'
# users through its group, kept elsewhere behind a symbolic link, given a
# second name, and held up by a process stopped while it holds the lock.
#
#   state_sharing_test.sh LIBRARY_DIR LOCK_HOLDER
#
# Saves that replace the file (a change reaching into a second disk sector:
# here a creation and an addition together) must leave it usable by every
# user; a stopped lock holder must hold up a request only until
# VOQ_LOCK_TIMEOUT. The two users are uid 1 and 2 (daemon and bin); the part
# that needs them is skipped when this does not run as root.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/env.sh"
libdir=$(cd "$1" && pwd)
lock_holder=$2
scratch=$(mktemp -d /tmp/voq-sharing.XXXXXX)
chmod 755 "$scratch"
holder=
cleanup() {
  [ -n "$holder" ] && { kill -9 "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; }
  rm -rf "$scratch"
}
trap cleanup EXIT
failed=0
ok() { echo "ok - $1"; }
not_ok() { echo "not ok - $1"; failed=1; }
check() { [ "$2" = "$3" ] && ok "$1" || not_ok "$1: got [$2] expected [$3]"; }

# count.rexx DRIVE NAME ACTION [NAME ACTION ...]: one process that makes the
# calls in turn and prints "result message-id" for each.
cat >"$scratch/count.rexx" <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
parse arg drive calls
call value 'VOQ_DRIVE', drive, 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
out = ''
do while calls <> ''
  parse var calls name action calls
  if action = '+' then action = ''
  out = out VOQCount(name, action) voq_msgi
end
say strip(out)
REXX

# Under memcheck, without its debugger link: that leaves a file in /tmp named
# by the process id, which a process of another user cannot replace.
runner=("${voq_runner[@]}")
[ ${#runner[@]} -gt 0 ] && runner=("${runner[0]}" --vgdb=no "${runner[@]:1}")

# One REXX process as `user` (a number, or root), with umask 022 as web
# servers commonly run their programs.
count_as() {
  local user=$1
  shift
  local as=()
  [ "$user" != root ] && as=(setpriv --reuid="$user" --regid="$user" --groups=1)
  (cd "$scratch" && umask 022 && "${as[@]}" env REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" \
    ${VOQ_LOCK_TIMEOUT:+VOQ_LOCK_TIMEOUT=$VOQ_LOCK_TIMEOUT} \
    timeout -s KILL 60 "${runner[@]}" regina "$scratch/count.rexx" "$@" 2>&1)
}
stat_of() { stat -c '%a %U:%G' "$1"; }

# Eleven counters, HITS in slot 0: a creation then lands in slot 11, in the
# file's second sector, and the addition to HITS that saves it changes the
# first one as well.
setup_counters() {
  local drive=$1 user=$2
  local calls="HITS C"
  for n in $(seq 1 10); do calls="$calls F$n C"; done
  count_as "$user" "$drive" $calls HITS +
}

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && setpriv --reuid=1 --regid=1 --groups=1 true 2>/dev/null; then
  # Shared through the group: the file belongs to the first user and its
  # group (daemon), mode 664; the second user is a member of that group.
  shared=$scratch/shared
  mkdir -p "$shared/VOQ"
  chown root:1 "$shared/VOQ"
  chmod 775 "$shared/VOQ"
  file=$shared/VOQ/COUNTERS
  out=$(setup_counters "$shared" 1)
  check "the first user creates the file" "$out" "$(printf '0 VOQVOQ000I %.0s' $(seq 1 11); echo 0 VOQVOQ000I)"
  chmod 664 "$file"
  check "the file as set up" "$(stat_of "$file")" "664 daemon:daemon"
  inode=$(stat -c %i "$file")
  check "a replacing save by the second user" "$(count_as 2 "$shared" NEW2 C HITS +)" "0 VOQVOQ000I 0 VOQVOQ000I"
  [ "$(stat -c %i "$file")" != "$inode" ] && ok "that save replaced the file" || not_ok "that save did not replace the file"
  check "mode and group are kept; the owner is the saver" "$(stat_of "$file")" "664 bin:daemon"
  check "a replacing save by root" "$(count_as root "$shared" NEW3 C HITS +)" "0 VOQVOQ000I 0 VOQVOQ000I"
  check "root keeps owner, group and mode" "$(stat_of "$file")" "664 bin:daemon"
  check "the first user still saves" "$(count_as 1 "$shared" HITS + HITS R)" "0 VOQVOQ000I 4 VOQVOQ000I"
  check "so does the second" "$(count_as 2 "$shared" NEW4 C HITS + HITS R)" "0 VOQVOQ000I 0 VOQVOQ000I 5 VOQVOQ000I"
  leftovers=$(ls "$shared/VOQ" | grep -v '^COUNTERS$')
  [ -z "$leftovers" ] && ok "no temporary file left" || not_ok "left behind: $leftovers"
else
  echo "ok - skipped: the two-user part needs root and setpriv (uid 1 and 2)"
fi

# Behind a symbolic link to another directory (a relative link, as an
# administrator makes it with ln -s): the file the link leads to is replaced
# in its own directory, and the link stays.
linked=$scratch/linked
mkdir -p "$linked/VOQ" "$scratch/volume"
ln -s ../../volume/COUNTERS "$linked/VOQ/COUNTERS"
out=$(setup_counters "$linked" root)
[ -L "$linked/VOQ/COUNTERS" ] && [ -f "$scratch/volume/COUNTERS" ] && ok "the first save creates the link's target" ||
  not_ok "the first save: $(ls -l "$linked/VOQ" "$scratch/volume")"
check "a replacing save through the link" "$(count_as root "$linked" NEW C HITS +)" "0 VOQVOQ000I 0 VOQVOQ000I"
[ -L "$linked/VOQ/COUNTERS" ] && ok "the link stays a link" || not_ok "the link became $(stat -c %F "$linked/VOQ/COUNTERS")"
check "the target holds every save" "$(count_as root "$linked" HITS R NEW R)" "2 VOQVOQ000I 0 VOQVOQ000I"
check "nothing else in either directory" "$(ls "$linked/VOQ" "$scratch/volume" | tr '\n' ' ')" \
  "$linked/VOQ: COUNTERS  $scratch/volume: COUNTERS "

# With a second (hard) name: a rename would leave that name behind, so the
# save writes the table in place and both names show it.
hard=$scratch/hard
mkdir -p "$hard/VOQ"
out=$(setup_counters "$hard" root)
ln "$hard/VOQ/COUNTERS" "$scratch/SECOND-NAME"
check "a replacing save of a hard-linked file" "$(count_as root "$hard" NEW C HITS +)" "0 VOQVOQ000I 0 VOQVOQ000I"
cmp -s "$hard/VOQ/COUNTERS" "$scratch/SECOND-NAME" && [ "$(stat -c %h "$scratch/SECOND-NAME")" = 2 ] &&
  ok "both names show the new table" || not_ok "the second name was left behind"
check "nothing else in the directory" "$(ls "$hard/VOQ")" "COUNTERS"

# A process stopped while it holds the lock: the next request ends at the
# limit with the failed lock's message, and a save keeps its addition.
hold() {
  # The earlier holder's "held" is gone first: otherwise it may be read
  # before the new holder's shell has emptied the file, and the holder
  # stopped before it takes its lock.
  rm -f "$scratch/holder.out"
  "$lock_holder" "$linked/VOQ/COUNTERS" "$1" >"$scratch/holder.out" &
  holder=$!
  for _ in $(seq 1 500); do grep -q held "$scratch/holder.out" 2>/dev/null && break; sleep 0.01; done
  kill -STOP "$holder"
}
release() {
  kill -9 "$holder"
  wait "$holder" 2>/dev/null
  holder=
}
export VOQ_LOCK_TIMEOUT=300
hold w
start=$SECONDS
check "a read behind a stopped writer gives up with message 31" "$(count_as root "$linked" HITS R)" "12 VOQCNT031S"
hold_up=$((SECONDS - start))
release
[ "$hold_up" -lt 30 ] && ok "it ended in ${hold_up} s" || not_ok "it took ${hold_up} s"
hold r
# The end of the process tries the kept addition once more, behind the same
# reader, and says on standard error that it could not.
check "a save behind a stopped reader gives up with message 38, the addition kept" \
  "$(count_as root "$linked" HITS + HITS R)" \
  "4 VOQCNT038W 3 VOQVOQ000I"$'\n'"VOQCNT038W I/O error while saving the Counters file: $linked\\VOQ\\COUNTERS"
release
check "with the lock free again the file is as before" "$(count_as root "$linked" HITS R)" "2 VOQVOQ000I"
cat >"$scratch/retry.rexx" <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
parse arg drive holder
call value 'VOQ_DRIVE', drive, 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
first = VOQCount('HITS') voq_msgi
'kill -9' holder
second = VOQCount('HITS', 'S') voq_msgi
say first '/' second '/' VOQCount('HITS', 'R')
REXX
hold r
{
  out=$(cd "$scratch" && env REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" timeout -s KILL 60 \
    "${runner[@]}" regina "$scratch/retry.rexx" "$linked" "$holder" 2>&1)
  wait "$holder"
} 2>/dev/null
holder=
check "the next save after the holder is gone saves the kept addition" "$out" "4 VOQCNT038W / 0 VOQVOQ000I / 3"
check "and the file holds it" "$(count_as root "$linked" HITS R)" "3 VOQVOQ000I"
exit $failed
