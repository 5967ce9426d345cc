#!/bin/bash
# End to end: a visitor's session through a real server, under CGI (a
# process a request) or in the voqserv-fcgi pool. 16 clients send 50
# requests each at once, all with one cookie, each putting a name of its
# own: all 800 names are kept. A request that keeps the session open for 2
# seconds does not hold up a quick one with the same cookie. A save to a
# session rotated meanwhile is dropped, and brings the old id back nowhere.
#
#   sessions_test.sh lighttpd|apache|nginx LIBRARY_DIR [regina|oorexx] [cgi|fcgi]
#
# With VOQ_TEST_STORE=unix or tcp the sessions live in a Redis of the test's
# own (VOQ_STORE, passed on by tools/site-server): every result the same,
# and the store's keys checked where the files are.
set -uo pipefail
site_server=$1
libdir=$(cd "$2" && pwd)
export VOQ_INTERPRETER=${3:-regina}
site_mode=${4:-cgi}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/voq-sessions.XXXXXX)
source "$here/lib/server.sh"
voq_require_interpreter
source "$here/../integration/lib/redis.sh"
trap 'stop_site; voq_redis_stop; rm -rf "$work"' EXIT
if [ "$voq_test_store" != file ]; then
  voq_redis_socket_mode=777 voq_store_setup "$work"
  chmod 0755 "$work/redis"
fi
start_site "$work" "$libdir" "$here/fixtures" || exit 1
source "$here/lib/check.sh"
program=$base/session.rexx

cookie_of() { sed -n 's/^Set-Cookie: VOQSID=\([^;]*\);.*/\1/p' "$work/$1.h" | tr -d '\r'; }

fetch first "$program?a=put&n=FIRST"
id=$(cookie_of first)
[ ${#id} -eq 43 ] && pass 'a new session sends its 43-character id' || fail "a new session's id: '$id'"
expect 'once' '^result 0$' "$work/first.b"

# 16 clients x 50 requests, in parallel, one cookie.
clients=()
for c in $(seq 1 16); do
  (
    for r in $(seq 1 50); do
      curl -s -o /dev/null -w '%{http_code}\n' --max-time 30 -H "Cookie: VOQSID=$id" "$program?a=put&n=C${c}R${r}"
    done >"$work/client$c.codes"
  ) &
  clients+=($!)
done
wait "${clients[@]}"
bad=$(cat "$work"/client*.codes | grep -vc '^200$')
[ "$bad" -eq 0 ] && pass '800 requests answered' || fail "$bad of 800 requests not answered with 200"
fetch count -H "Cookie: VOQSID=$id" "$program?a=count&c=16&r=50"
expect 'all 800 names are kept' '^result 800$' "$work/count.b"
refuse 'an unchanged session sends no cookie' '^Set-Cookie' "$work/count.h"
# The next visitor, on whichever worker served the last: nothing of theirs.
fetch stranger "$program?a=read&n=FIRST"
expect 'a request without the cookie opens a new session' '^open 0 new 1$' "$work/stranger.b"
expect 'with none of the other visitor'"'"'s names' '^result $' "$work/stranger.b"
refuse 'and no cookie, for nothing was put' '^Set-Cookie' "$work/stranger.h"

# A request that holds the session open for 2 seconds, and a quick one.
curl -s -o "$work/slow.b" -D "$work/slow.h" --max-time 30 -H "Cookie: VOQSID=$id" "$program?a=put&n=SLOW&s=2" &
slow=$!
sleep 0.3
quick=$(curl -s -o "$work/quick.b" -w '%{time_total}' --max-time 30 -H "Cookie: VOQSID=$id" "$program?a=put&n=QUICK")
wait $slow
awk -v t="$quick" 'BEGIN { exit !(t < 1.5) }' && pass "the quick request answers at once (${quick}s)" ||
  fail "the quick request waited for the slow one (${quick}s)"
fetch both -H "Cookie: VOQSID=$id" "$program?a=read&n=SLOW"
expect 'the slow one kept its name' '^result value of SLOW$' "$work/both.b"

# Rotation in flight: the slow request's save finds its session moved.
curl -s -o "$work/late.b" -D "$work/late.h" --max-time 30 -H "Cookie: VOQSID=$id" "$program?a=put&n=LATE&s=2" &
slow=$!
sleep 0.5
fetch rotate -H "Cookie: VOQSID=$id" "$program?a=new"
wait $slow
moved=$(cookie_of rotate)
[ ${#moved} -eq 43 ] && [ "$moved" != "$id" ] && pass 'New sends a new id' || fail "New sent '$moved'"
refuse 'the late save sends no cookie' '^Set-Cookie' "$work/late.h"
fetch old -H "Cookie: VOQSID=$id" "$program?a=read&n=FIRST"
expect 'the old id opens a new, empty session' '^open 0 new 1$' "$work/old.b"
fetch moved -H "Cookie: VOQSID=$moved" "$program?a=read&n=FIRST"
expect 'the data moved to the new id' '^result value of FIRST$' "$work/moved.b"
fetch lost -H "Cookie: VOQSID=$moved" "$program?a=read&n=LATE"
expect 'the late save was dropped' '^result $' "$work/lost.b"

# The store holds no id, and nothing but the visitor's user may read it.
if voq_in_store; then
  keys=$(voq_redis_cli --scan)
  if echo "$keys" | grep -qF -e "$id" -e "$moved"; then fail 'the store holds a cookie value'; else pass 'the store holds no cookie value'; fi
  [ -z "$(echo "$keys" | grep -v '^voq:{tests}:')" ] && pass "every key is the site's" || fail "keys of no site: $keys"
  [ ! -d "$site_data/VOQ/SESSIONS" ] && pass 'no session file beside the store' || fail 'session files beside the store'
else
if grep -rqF -e "$id" -e "$moved" "$site_data/VOQ/SESSIONS"; then fail 'the store holds a cookie value'; else pass 'the store holds no cookie value'; fi
modes=$(find "$site_data/VOQ/SESSIONS" -type f -printf '%m\n' | sort -u)
[ "$modes" = 600 ] && pass 'session files have mode 0600' || fail "session files have modes: $modes"
fi
fetch end -H "Cookie: VOQSID=$moved" "$program?a=end"
expect 'End removes the cookie' '^Set-Cookie: VOQSID=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax' "$work/end.h"
if voq_in_store; then
  left=$(voq_redis_cli --scan --pattern 'voq:{tests}:session:*' | wc -l)
else
  left=$(find "$site_data/VOQ/SESSIONS" -type f | wc -l)
fi
[ "$left" -eq 0 ] && pass 'no session is left' || fail "$left sessions are left"
kill -0 "$server_pid" 2>/dev/null && pass 'the server still runs' || fail 'the server still runs'
exit $((failures > 0))
