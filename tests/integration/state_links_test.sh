#!/bin/bash
# A program run as root (a statistics job, a server's CGI wrapper started as
# root) in a VOQ directory that the CGI user owns: a COUNTERS link that user
# planted does not lead the save to the file it names, which stays as it
# was; a link that root made is followed as before. Needs root (CI runs as
# root); elsewhere it says so and passes.
# Runs under ooRexx too.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/env.sh"
voq_require_interpreter
libdir=$(cd "$1" && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "ok - skipped: only root can give a link to another user"
  exit 0
fi
scratch=$(mktemp -d /tmp/voq-links.XXXXXX)
trap 'rm -rf "$scratch"; voq_stop_daemon' EXIT
chmod 755 "$scratch"
mkdir -p "$scratch/VOQ" "$scratch/elsewhere"
chown nobody "$scratch/VOQ"
victim=$scratch/elsewhere/passwd
printf 'root:x:0:0::/root:/bin/sh\n' >"$victim"
failed=0

# One REXX process that counts and saves; prints its result and message.
count() {
  cat >"$scratch/count.rexx" <<REXX
options NOEXT_COMMANDS_AS_FUNCS
call value 'VOQ_DRIVE', '$scratch', 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
say VOQCount('HITS', 'R') voq_msgi
call VOQCount 'HITS', 'C'
say VOQCount('HITS', 'S') voq_msgi
REXX
  (cd "$scratch" && voq_regina "$libdir" "$scratch/count.rexx" 2>&1)
}
check() {
  if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: got '$2', want '$3'"; failed=1; fi
}

# The CGI user's link, to a file it may not write and to one not there yet.
for target in "$victim" "$scratch/elsewhere/new"; do
  ln -s "$target" "$scratch/VOQ/COUNTERS"
  chown -h nobody "$scratch/VOQ/COUNTERS"
  before=$(cat "$victim")
  out=$(count | tr '\n' ' ')
  check "a read through another user's link to $(basename "$target") is refused" "${out%% *}" 12
  # The process's end tries the save again, refused as well, and says so on
  # standard error.
  check "... with message 31, the save with 38" "$out" \
    "12 VOQCNT031S 4 VOQCNT038W VOQCNT038W I/O error while saving the Counters file: $scratch\\VOQ\\COUNTERS "
  check "the file it names is untouched" "$(cat "$victim")" "$before"
  check "no file is created where it points" "$(ls "$scratch/elsewhere")" passwd
  [ -L "$scratch/VOQ/COUNTERS" ] || { echo "not ok - the link stays"; failed=1; }
  rm -f "$scratch/VOQ/COUNTERS"
done

# A hard link the CGI user made to a file of that user's elsewhere.
printf 'keep\n' >"$scratch/elsewhere/theirs"
chown nobody "$scratch/elsewhere/theirs"
ln "$scratch/elsewhere/theirs" "$scratch/VOQ/COUNTERS"
out=$(count | tr '\n' ' ')
check "a save through another user's hard link is refused" "$out" \
  "12 VOQCNT031S 4 VOQCNT038W VOQCNT038W I/O error while saving the Counters file: $scratch\\VOQ\\COUNTERS "
check "the linked file is untouched" "$(cat "$scratch/elsewhere/theirs")" keep
rm -f "$scratch/VOQ/COUNTERS" "$scratch/elsewhere/theirs"

# Root's own link, as existing deployments may use one, is followed.
ln -s ../elsewhere/COUNTERS "$scratch/VOQ/COUNTERS"
out=$(count | tr '\n' ' ')
check "root's own link is followed" "$out" "8 VOQCNT037E 0 VOQVOQ000I "
[ -s "$scratch/elsewhere/COUNTERS" ] && [ -L "$scratch/VOQ/COUNTERS" ] && echo "ok - the file is saved where it leads" ||
  { echo "not ok - root's link leads the save"; failed=1; }
exit $failed
