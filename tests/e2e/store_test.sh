#!/bin/bash
# Counters in Redis behind a real server, and Redis failing under it: a
# voqserv-fcgi pool (or CGI) behind SERVER counts into a redis-server of the
# test's own. Stopped: pages still 200, additions 4, reads 12, each request
# quick. SIGSTOPped: each request within twice the timeout and 50 ms, then
# quick while the workers wait out the retry; after SIGCONT, every addition
# is in the total once: the total equals the requests answered.
#
#   store_test.sh SERVER LIBRARY_DIR [cgi|fcgi]
set -uo pipefail
site_server=$1
libdir=$(cd "$2" && pwd)
site_mode=${3:-fcgi}
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/voq-e2e-store.XXXXXX)
source "$top/tests/e2e/lib/server.sh"
source "$top/tests/e2e/lib/check.sh"
source "$top/tests/integration/lib/redis.sh"
trap 'stop_site; voq_redis_stop; [ -n "${VOQ_KEEP:-}" ] || rm -rf "$work"' EXIT
chmod 0755 "$work"
failures=0

timeout_ms=200
retry_ms=1500
voq_redis_socket_mode=777 voq_redis_start "$work/redis"
chmod 0755 "$work/redis"
cli() { voq_redis_cli "$@"; }
cli hset 'voq:{e2e}:counters' HITS 0 >/dev/null

mkdir -p "$work/site"
cat >"$work/site/count.rexx" <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQUtils '-CT text/plain'
say 'add:' VOQCount('HITS') voq_msgi
say 'read:' VOQCount('HITS', 'R') voq_msgi
REXX
echo 'body {}' >"$work/site/style.css"

export VOQ_STORE=redis+unix://$voq_redis_socket VOQ_SITE=e2e VOQ_STORE_TIMEOUT=$timeout_ms VOQ_STORE_RETRY=$retry_ms
VOQ_FCGI_WORKERS=2 start_site "$work" "$libdir" "$work/site" || exit 1
echo "# $site_server ($site_mode) at $base, counting in $VOQ_STORE"

answered=0
# One request: its status, its time in ms and its page in $work/page.
hit() {
  local out
  out=$(curl -s -o "$work/page" -w '%{http_code} %{time_total}' --max-time 10 "$base/count.rexx")
  status=${out% *}
  ms=$(awk -v t="${out#* }" 'BEGIN { printf "%d", t * 1000 }')
  [ "$status" = 200 ] && answered=$((answered + 1))
}

# --- Up: each addition sent at once, read back.
ok=0
for i in $(seq 1 10); do
  hit
  [ "$status" = 200 ] && grep -q '^add: 0 VOQVOQ000I' "$work/page" && grep -q '^read: [0-9]* VOQVOQ000I' "$work/page" &&
    ok=$((ok + 1))
done
[ "$ok" = 10 ] && pass "10 requests counted in the store" || { fail "only $ok of 10 counted"; show "$work/page"; }
[ "$(cli hget 'voq:{e2e}:counters' HITS)" = 10 ] && pass "the store's total is 10" ||
  fail "the store's total is $(cli hget 'voq:{e2e}:counters' HITS)"
# A worker keeps one connection, its own, opened after the fork; a CGI
# process's ends with it. (The list's own connection is the cli's.)
connections=$(($(cli client list | grep -c 'cmd=') - 1))
kept_wanted=0
[ "$site_mode" = fcgi ] && kept_wanted=2
[ "$connections" = "$kept_wanted" ] && pass "$connections connections kept for $site_mode" ||
  fail "$connections connections kept for $site_mode (want $kept_wanted)"
[ -e "$site_data/VOQ/COUNTERS" ] && fail "a counters file was made beside the store" || pass "no counters file"

# --- SIGSTOPped: the first request of each worker waits out the timeout
# (a command sent, no answer), the rest while the workers rest are quick.
kill -STOP "$voq_redis_pid"
slowest=0 quick=0 kept=0
for i in $(seq 1 12); do
  hit
  [ "$ms" -gt "$slowest" ] && slowest=$ms
  [ "$ms" -lt 50 ] && quick=$((quick + 1))
  grep -Eq '^add: 4 VOQCNT0(78|80)W' "$work/page" && grep -q '^read: 12 VOQCNT079S' "$work/page" && kept=$((kept + 1))
done
limit=$((2 * timeout_ms + 50))
[ "$slowest" -le "$limit" ] && pass "each request within ${limit} ms with Redis stopped (slowest ${slowest} ms)" ||
  fail "a request took ${slowest} ms with Redis stopped (limit ${limit})"
# A CGI process has no later request to rest for: each waits out its own.
if [ "$site_mode" = fcgi ]; then
  [ "$quick" -ge 8 ] && pass "quick while the workers wait out the retry ($quick of 12 under 50 ms)" ||
    fail "only $quick of 12 requests were quick while resting"
fi
[ "$kept" = 12 ] && pass "every page 200 with additions 4 and reads 12" || { fail "$kept of 12 pages told 4 and 12"; show "$work/page"; }
grep -q 'VOQCNT080W The counter store redis+unix://' "$work/run/"*.log "$work/server.out" 2>/dev/null &&
  pass "a timed-out command is told on the error log with the store's address" || fail "no timeout line in the logs"

# --- SIGCONT: what timed out is applied late by the store, what was kept is
# sent by later requests once the retry is over; nothing twice.
kill -CONT "$voq_redis_pid"
sleep $(awk -v r=$retry_ms 'BEGIN { print r / 1000 + 0.2 }')
for i in $(seq 1 8); do hit; done
sleep $(awk -v r=$retry_ms 'BEGIN { print r / 1000 + 0.2 }')
for i in $(seq 1 8); do hit; done
total=$(cli hget 'voq:{e2e}:counters' HITS)
[ "$total" = "$answered" ] && pass "after SIGCONT the total ($total) equals the requests answered" ||
  fail "after SIGCONT the total is $total for $answered requests answered"
calls=$(cli info commandstats | sed -n 's/^cmdstat_eval:calls=\([0-9]*\).*/\1/p')
echo "# the store ran $calls scripts for $answered requests"

# --- Stopped for good: pages still 200, additions 4, reads 12, quick.
voq_redis_stop
sleep $(awk -v r=$retry_ms 'BEGIN { print r / 1000 + 0.2 }')
slowest=0 kept=0
for i in $(seq 1 6); do
  hit
  [ "$ms" -gt "$slowest" ] && slowest=$ms
  [ "$status" = 200 ] && grep -q '^add: 4 VOQCNT078W' "$work/page" && grep -q '^read: 12 VOQCNT079S' "$work/page" &&
    kept=$((kept + 1))
done
[ "$kept" = 6 ] && pass "Redis stopped: pages 200, additions 4, reads 12" || { fail "$kept of 6 pages right with Redis stopped"; show "$work/page"; }
[ "$slowest" -le 100 ] && pass "Redis stopped: each request quick (slowest ${slowest} ms)" || fail "a request took ${slowest} ms with Redis stopped"
# One grep: under pipefail, a grep -q that stops reading at its match fails
# the pipe whose writer still had lines to give it.
grep -Eq 'VOQCNT0[78][0-9A-Z]* .*cannot connect' "$work/run/"*.log 2>/dev/null && pass "the refused connect is told with the address" ||
  fail "no refused connect in the logs"
if grep -rqi 'password\|secret' "$work/run/"*.log 2>/dev/null; then fail "a log names a password"; else pass "no log names a password"; fi

stop_site
echo "# $failures failed"
[ "$failures" -eq 0 ]
