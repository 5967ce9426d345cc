#!/bin/bash
# Sessions in Redis (VOQ_SESSION_STORE), across CGI processes that pass the
# cookie on: found again, rotated (the old id opens nothing), ended, puts of
# two requests at once both kept by name, one hash per session whose expiry
# the store keeps (no sweep), no cookie value in the store, two sites apart;
# with the store stopped, Open gives 12 and VOQ_HTTP 503. Runs under ooRexx
# too.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/env.sh"
source "$here/lib/redis.sh"
voq_require_interpreter
libdir=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/voq-sessions-store.XXXXXX)
trap 'voq_redis_stop; rm -rf "$scratch"; voq_stop_daemon' EXIT
mkdir -p "$scratch/VOQ"
failed=0
voq_redis_start "$scratch/redis"
cli() { voq_redis_cli "$@"; }
store=redis+unix://$voq_redis_socket

# Runs the REXX lines on stdin with cookie $1 and site $2; prints its output
# and sets $cookie to the one it set, if any.
process() {
  local label=$1 with=$2 site=${3:-shop} program=$scratch/$1.rexx
  {
    echo "options NOEXT_COMMANDS_AS_FUNCS"
    echo "call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'"
    echo "call VOQLoad"
    cat
  } >"$program"
  local out
  out=$(cd "$scratch" && export VOQ_DRIVE="$scratch" HTTP_COOKIE="VOQSID=$with" VOQ_SESSION_STORE="$store" \
    VOQ_SITE="$site" VOQ_SESSION_IDLE=600 && voq_regina "$libdir" "$program" 2>&1)
  echo "$out" | sed "s/^/$label: /"
  if echo "$out" | grep -q '^not ok' || ! echo "$out" | grep -q '^ok'; then failed=1; fi
  cookie=$(echo "$out" | sed -n 's/^Set-Cookie: VOQSID=\([^;]*\);.*/\1/p')
}
check() { if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: got [$2] expected [$3]"; failed=1; fi; }
sessions() { cli --scan --pattern "voq:{$1}:session:*" | wc -l; }

process first none <<'REXX'
call 'check' 'open', VOQSession('Open'), '0'
call 'check' 'new', voq_session_new, '1'
call 'check' 'put', VOQSession('Put', 'user', 'ann'||'0d0a'x||'00'x), '0'
call VOQUtils '-CT text/plain -NOD'
REXX
first=$cookie
check 'a cookie of 43 characters' "${#first}" 43
check 'one session in the store' "$(sessions shop)" 1
key=$(cli --scan --pattern 'voq:{shop}:session:*')
ttl=$(cli ttl "$key")
[ "$ttl" -gt 590 ] && [ "$ttl" -le 600 ] && echo "ok - the store keeps its expiry: $ttl s" || { echo "not ok - ttl $ttl"; failed=1; }
if cli --scan | grep -qF -- "$first" || cli hgetall "$key" | grep -qF -- "$first"; then echo "not ok - the store holds the cookie"; failed=1
else echo "ok - no key or value holds the cookie"; fi

process again "$first" <<'REXX'
call 'check' 'found', VOQSession('Open') voq_session_new, '0 0'
call 'check' 'every byte kept', voq_session.user, 'ann'||'0d0a'x||'00'x
call 'check' 'new id', VOQSession('New'), '0'
call VOQUtils '-CT text/plain -NOD'
REXX
rotated=$cookie
[ -n "$rotated" ] && [ "$rotated" != "$first" ] && echo "ok - rotated to a new id" || { echo "not ok - no new id"; failed=1; }
check 'still one session' "$(sessions shop)" 1
process old "$first" <<'REXX'
call 'check' 'the old id opens nothing', VOQSession('Open') voq_session_new, '0 1'
REXX

# Two requests at once, each putting a name of its own: both names kept.
puts=()
for n in 1 2 3 4 5 6 7 8; do
  (process "put$n" "$rotated" <<REXX
call 'check' 'open $n', VOQSession('Open') voq_session_new, '0 0'
call 'check' 'put $n', VOQSession('Put', 'n$n', '$n'), '0'
REXX
  ) >"$scratch/put$n.out" &
  puts+=($!)
done
wait "${puts[@]}"
cat "$scratch"/put*.out | grep -v ': ok' ; grep -q 'not ok' "$scratch"/put*.out && failed=1
process read "$rotated" <<'REXX'
call 'check' 'open to read', VOQSession('Open') voq_session_new, '0 0'
call 'check' 'every name of the requests at once', voq_session.n1 voq_session.n2 voq_session.n3 voq_session.n4 voq_session.n5 voq_session.n6 voq_session.n7 voq_session.n8, '1 2 3 4 5 6 7 8'
call 'check' 'and the first one', voq_session.user, 'ann'||'0d0a'x||'00'x
REXX
process other-site "$rotated" blog <<'REXX'
call 'check' 'another site does not find it', VOQSession('Open') voq_session_new, '0 1'
REXX
process end "$rotated" <<'REXX'
call 'check' 'end', VOQSession('Open') VOQSession('End'), '0 0'
call VOQUtils '-CT text/plain -NOD'
REXX
check 'no session left' "$(sessions shop)" 0

voq_redis_stop
process down "$rotated" <<'REXX'
call 'check' 'the store stopped: 12', VOQSession('Open'), '12'
call 'check' 'and 503', value('VOQ_HTTP'), '503'
REXX
exit $failed
