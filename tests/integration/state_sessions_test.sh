#!/bin/bash
# Sessions across REXX processes run one after another, each a fresh CGI
# process with the cookie the last one set: the settings as VOQLoad reads
# them, expiry with the clock moved on (faketime), and voqserv-sweep, which
# removes what expired. Runs under ooRexx too.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/env.sh"
voq_require_interpreter
libdir=$(cd "$1" && pwd)
sweep=$libdir/sweep/voqserv-sweep
scratch=$(mktemp -d /tmp/voq-sessions.XXXXXX)
trap 'rm -rf "$scratch"; voq_stop_daemon' EXIT
mkdir -p "$scratch/VOQ"
failed=0
cookie=

# Runs the REXX lines given on stdin as one process, with the cookie of the
# last one that set it, under faketime when $when is set; its checks must
# hold.
process() {
  local label=$1 program=$scratch/$1.rexx runner=()
  {
    echo "options NOEXT_COMMANDS_AS_FUNCS"
    echo "call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'"
    echo "call VOQLoad"
    cat
  } >"$program"
  local saved=("${voq_runner[@]+"${voq_runner[@]}"}") out set
  [ -n "${when:-}" ] && voq_runner=("${voq_faketime[@]}" "FAKETIME=$when")
  out=$(cd "$scratch" && VOQ_DRIVE="$scratch" HTTP_COOKIE="VOQSID=$cookie" VOQ_SESSION_IDLE=600 \
    VOQ_SESSION_LIFE=3600 VOQ_SESSION_MAX_DATA=64 VOQ_SESSION_COOKIE="${name:-VOQSID}" \
    voq_regina "$libdir" "$program" 2>&1)
  voq_runner=("${saved[@]+"${saved[@]}"}")
  echo "$out" | sed "s/^/$label: /"
  if echo "$out" | grep -q '^not ok' || ! echo "$out" | grep -q '^ok'; then failed=1; fi
  set=$(echo "$out" | sed -n 's/^Set-Cookie: VOQSID=\([^;]*\);.*/\1/p')
  [ -n "$set" ] && cookie=$set
  return 0
}
files() { find "$scratch/VOQ/SESSIONS" -type f 2>/dev/null | wc -l; }
check() {  # LABEL ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: got [$2] expected [$3]"; failed=1; fi
}

process first <<'REXX'
call 'check' 'open', VOQSession('Open'), '0'
call 'check' 'a new session', voq_session_new, '1'
call 'check' 'put', VOQSession('Put', 'user', 'ann'), '0'
call 'check' 'the bound counts names and values', VOQSession('Put', 'big', copies('x', 57)), '8'
call 'check' 'exactly the bound', VOQSession('Put', 'big', copies('x', 54)), '0'
call VOQUtils '-CT text/plain -NOD'
REXX
check 'the first process set a cookie' "${#cookie}" 43
check 'one session file' "$(files)" 1

when='+300s' process again <<'REXX'
call 'check' 'open', VOQSession('Open'), '0'
call 'check' 'the session is found', voq_session_new, '0'
call 'check' 'its values in the stem', voq_session.user, 'ann'
call 'check' 'and by Read', VOQSession('Read', 'USER'), 'ann'
call 'check' 'drop', VOQSession('Drop', 'big'), '0'
REXX

when='+800s' process later <<'REXX'
call 'check' 'open within the idle time of the last request', VOQSession('Open'), '0'
call 'check' 'found', voq_session_new, '0'
call 'check' 'the drop was saved', VOQSession('Read', 'BIG'), ''
REXX

check 'the sweep removes nothing live' "$("$sweep" "$scratch")" "0 expired sessions removed from $scratch/VOQ/SESSIONS"
check 'one file before the idle time ends' "$(files)" 1
check 'the sweep with the clock past the idle time' \
  "$("${voq_faketime[@]}" FAKETIME=+2000s "$sweep" "$scratch" /nonexistent)" \
  "1 expired sessions removed from $scratch/VOQ/SESSIONS"$'\n'"0 expired sessions removed from /nonexistent/VOQ/SESSIONS"
check 'no file after the sweep' "$(files)" 0

when='+2000s' process expired <<'REXX'
call 'check' 'an expired id opens a new session', VOQSession('Open') voq_session_new, '0 1'
REXX

name='SHOP' process other_name <<'REXX'
call 'check' 'VOQ_SESSION_COOKIE names the cookie', VOQSession('Open') VOQSession('Put', 'a', 1), '0 0'
call VOQUtils '-CT text/plain -NOD', 'H.'
call 'check' 'its Set-Cookie line', left(h.4, 17), 'Set-Cookie: SHOP='
REXX

"$sweep" >/dev/null 2>&1
check 'voqserv-sweep without a drive is a usage error' "$?" 2
exit "$failed"
