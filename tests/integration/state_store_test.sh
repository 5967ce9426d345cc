#!/bin/bash
# The counters in a Redis that asks for a password: the URL's password, the
# password file (the password alone, or "user password"), a wrong one, a
# database of the URL's, and what a hostile program can put in a name. No
# message, no line on standard error and no key ever holds the password.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/env.sh"
source "$here/lib/redis.sh"
voq_require_interpreter
libdir=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/voq-store.XXXXXX)
trap 'voq_redis_stop; rm -rf "$scratch"; voq_stop_daemon' EXIT
failed=0
password=pw-$$-$RANDOM
VOQ_REDIS_ARGS="--requirepass $password --user counter on >$password-2 ~voq:* +@all" voq_redis_start "$scratch/redis"
cli() { redis-cli -s "$voq_redis_socket" --no-auth-warning -a "$password" "$@"; }
printf '%s\n' "$password" >"$scratch/password"
printf 'counter %s-2\n' "$password" >"$scratch/user"
printf 'wrong\n' >"$scratch/wrong"

# Runs the REXX lines on stdin with the given environment; its checks must hold.
process() {
  local label=$1
  shift
  {
    echo "call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'"
    echo "call VOQLoad"
    cat
  } >"$scratch/$label.rexx"
  local out
  out=$(cd "$scratch" && export "$@" VOQ_DRIVE="$scratch" VOQ_SITE=t && voq_regina "$libdir" "$scratch/$label.rexx" 2>"$scratch/$label.err")
  echo "$out" | sed "s/^/$label: /"
  if echo "$out" | grep -q '^not ok' || ! echo "$out" | grep -q '^ok'; then failed=1; fi
  if grep -qF "$password" "$scratch/$label.err" || echo "$out" | grep -qF "$password"; then
    echo "not ok - $label: the password was shown"; failed=1
  fi
}

process url-password VOQ_STORE="redis://:$password@127.0.0.1:$voq_redis_port/3" <<'REXX'
call 'check' 'create with the URL''s password', VOQCount('HITS', 'C'), '0'
call 'check' 'add', VOQCount('HITS', '5'), '0'
REXX
[ "$(cli -n 3 hget 'voq:{t}:counters' HITS)" = 5 ] && echo "ok - the counter is in database 3" ||
  { echo "not ok - database 3 holds $(cli -n 3 hget 'voq:{t}:counters' HITS)"; failed=1; }

process password-file VOQ_STORE="redis+unix://$voq_redis_socket?db=3" VOQ_STORE_PASSWORD_FILE="$scratch/password" <<'REXX'
call 'check' 'read with the password file', VOQCount('HITS', 'R'), '5'
REXX
process acl-user VOQ_STORE="redis+unix://$voq_redis_socket?db=3" VOQ_STORE_PASSWORD_FILE="$scratch/user" <<'REXX'
call 'check' 'add as the ACL user', VOQCount('HITS'), '0'
call 'check' 'read as the ACL user', VOQCount('HITS', 'R'), '6'
REXX
process wrong-password VOQ_STORE="redis://:wrong@127.0.0.1:$voq_redis_port" <<'REXX'
call 'check' 'a wrong password: a read gives 12', VOQCount('HITS', 'R'), '12'
call 'check' 'its message', voq_msgi, 'VOQCNT079S'
call 'check' 'the message names the setting', pos('refused the password', voq_mtxt) > 0, 1
call 'check' 'an addition gives 4', VOQCount('HITS'), '4'
REXX
grep -q 'VOQCNT079S Unable to reach the counter store redis://127.0.0.1:[0-9]*/0 (the store refused the password' \
  "$scratch/wrong-password.err" && echo "ok - the refusal is on standard error with the address" ||
  { echo "not ok - standard error:"; cat "$scratch/wrong-password.err"; failed=1; }
process missing-file VOQ_STORE="redis+unix://$voq_redis_socket" VOQ_STORE_PASSWORD_FILE="$scratch/none" <<'REXX'
call 'check' 'a password file that cannot be read: 12', VOQCount('HITS', 'R'), '12'
call 'check' 'its message', pos('password file', voq_mtxt) > 0, 1
REXX
process invalid VOQ_STORE="redis://:$password@127.0.0.1:0" <<'REXX'
call 'check' 'an invalid address: the file is used', VOQCount('HITS', 'R'), '8'
call 'check' 'its message', voq_mtxt, 'Counter HITS does not exist.'
REXX
grep -q '^VOQCFG077E Environment variable VOQ_STORE is invalid: the port' "$scratch/invalid.err" &&
  echo "ok - the invalid address is told, without the password" || { echo "not ok - no VOQCFG077E"; failed=1; }

# Names are fields of the hash, never keys or script text: whatever a
# visitor puts in one is stored as it stands.
process hostile VOQ_STORE="redis+unix://$voq_redis_socket" VOQ_STORE_PASSWORD_FILE="$scratch/password" <<'REXX'
name.1 = "x'}) redis.call('FLUSHALL') --"
name.2 = 'A}:COUNTERS{B'
name.3 = 'CR'||'0d0a'x||'LF'
name.4 = copies('N', 64)
name.5 = '*'
do i = 1 to 5
  n = name.i
  call 'check' 'create' i, VOQCount(n, 'C'), '0'
  call 'check' 'add' i, VOQCount(n, '7'), '0'
  call 'check' 'read' i, VOQCount(n, 'R'), '7'
end
call 'check' '65 characters', VOQCount(copies('N', 65), 'C'), '8'
REXX
[ "$(cli hlen 'voq:{t}:counters')" = 5 ] && echo "ok - five fields in the site's one hash" ||
  { echo "not ok - the hash holds $(cli hlen 'voq:{t}:counters')"; failed=1; }
keys=$(cli --scan | grep -v '^voq:{t}:' || true)
[ -z "$keys" ] && echo "ok - no key outside the site's" || { echo "not ok - keys: $keys"; failed=1; }
[ "$(cli -n 3 hget 'voq:{t}:counters' HITS)" = 6 ] && echo "ok - nothing flushed the store" || { echo "not ok - the store lost HITS"; failed=1; }

# The previous visitor of a worker: one worker, two sites in turn, the
# first with the right password, the second with a wrong one for the same
# store. The second must not ride on the connection the first opened.
pool=$libdir/fcgi/voqserv-fcgi
if [ -x "$pool" ] && command -v python3 >/dev/null; then
  mkdir -p "$scratch/site"
  cat >"$scratch/site/count.rexx" <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
say 'Content-Type: text/plain'
say ''
say 'read:' VOQCount('HITS', 'R') voq_msgi
REXX
  env -i PATH=/usr/bin:/bin REGINA_ADDON_DIR="$libdir" "$pool" --socket "$scratch/pool.sock" --workers 1 --allow-root \
    2>"$scratch/pool.err" &
  pool_pid=$!
  for _ in $(seq 1 100); do [ -S "$scratch/pool.sock" ] && break; sleep 0.05; done
  turns=$(python3 - "$here/../fcgi" "$scratch" "$password" "$voq_redis_port" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import fcgi_client
scratch, password, port = sys.argv[2], sys.argv[3], sys.argv[4]
for pw in (password, "wrong", password):
    params = {"SCRIPT_FILENAME": scratch + "/site/count.rexx", "DOCUMENT_ROOT": scratch + "/site",
              "REQUEST_METHOD": "GET", "QUERY_STRING": "", "SERVER_PROTOCOL": "HTTP/1.1",
              "VOQ_STORE": "redis://:%s@127.0.0.1:%s/3" % (pw, port), "VOQ_SITE": "t", "VOQ_DRIVE": scratch,
              "VOQ_STORE_RETRY": "0"}
    out, err, status = fcgi_client.request(scratch + "/pool.sock", params)
    print(" ".join(l for l in out.decode(errors="replace").splitlines() if l.startswith("read:")))
PY
)
  kill "$pool_pid"; wait "$pool_pid" 2>/dev/null
  expected=$'read: 6 VOQVOQ000I\nread: 12 VOQCNT079S\nread: 6 VOQVOQ000I'
  if [ "$turns" = "$expected" ]; then
    echo "ok - a worker's next site with a wrong password does not ride on the connection"
  else
    echo "not ok - one worker, three requests:"; echo "$turns"; failed=1
  fi
fi
exit $failed
