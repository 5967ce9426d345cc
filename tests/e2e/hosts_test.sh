#!/bin/bash
# Several hosts made for real on this machine, one store for their counters,
# from the blocks of docs/deploy.md's "Several hosts, one store":
# three hosts (network namespaces, each its own address on a private bridge,
# nginx and a voqserv-fcgi pool, its own data directory), one CGI host
# (lighttpd), Redis on a host of its own behind a password, and an nginx load
# balancer in front. wrk for VOQ_HOSTS_SECONDS (30) across them all, a worker
# killed with SIGKILL in the middle: the counter's total equals the 200
# responses the hosts logged (less nothing; more by at most the one addition
# the killed request had sent). A second site (another VOQ_SITE, served by
# host 1 on a port of its own) on the same store shares no key with the
# first. A session opened on one host is read on the others, the CGI host
# among them; rotated, its old id opens nothing. With the store stopped,
# pages still answer, additions give 4 and a session page 503.
#
#   hosts_test.sh LIBRARY_DIR
#
# VOQ_DEBUG=1 lists each worker's last batch number as the store keeps it
# (their sum is the batches applied); VOQ_KEEP=1 keeps the work directory.
#
# Needs root (network namespaces); skipped otherwise. Every address is in a
# namespace of its own: nothing is reachable from, or reaches, the machine's
# own network.
set -uo pipefail
libdir=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/e2e/lib/check.sh"
failures=0
seconds=${VOQ_HOSTS_SECONDS:-30}
[ "$(id -u)" -eq 0 ] || { echo "skipped: network namespaces need root"; exit 77; }
for tool in ip redis-server nginx lighttpd wrk regina; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (tools/install-deps test)"; exit 77; }
done
pool_bin=$libdir/fcgi/voqserv-fcgi
[ -x "$pool_bin" ] || pool_bin=$(cd "$libdir/.." 2>/dev/null && pwd)/fcgi/voqserv-fcgi
[ -x "$pool_bin" ] || pool_bin=$(command -v voqserv-fcgi || true)
[ -x "$pool_bin" ] || { echo "skipped: no voqserv-fcgi beside $libdir"; exit 77; }

tag=vq$$
net=10.203.$(( $$ % 200 + 20 ))
work=$(mktemp -d /tmp/voq-e2e-hosts.XXXXXX)
chmod 0755 "$work"
pids=()
namespaces=()
cleanup() {
  local pid
  for pid in "${pids[@]+"${pids[@]}"}"; do kill -CONT "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]+"${pids[@]}"}"; do wait "$pid" 2>/dev/null; done
  for ns in "${namespaces[@]+"${namespaces[@]}"}"; do ip netns del "$ns" 2>/dev/null; done
  [ -n "${VOQ_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# --- The network: a bridge in a namespace of its own, and each host's end
# of a veth pair on it. Both ends are made inside namespaces.
in_ns() { local ns=$1; shift; ip netns exec "$tag$ns" "$@"; }
make_ns() { ip netns add "$tag$1" && namespaces+=("$tag$1") && in_ns "$1" ip link set lo up; }
make_ns sw || { echo "skipped: network namespaces cannot be made here"; exit 77; }
in_ns sw ip link add br0 type bridge
in_ns sw ip link set br0 up
host() {  # NAME LAST_OCTET
  make_ns "$1"
  in_ns sw ip link add "p$1" type veth peer name e0 netns "$tag$1"
  in_ns sw ip link set "p$1" master br0 up
  in_ns "$1" ip addr add "$net.$2/24" dev e0
  in_ns "$1" ip link set e0 up
}
host h1 11; host h2 12; host h3 13; host cg 14; host rd 20; host lb 30

# The guide's blocks of "Several hosts, one store" (docs/deploy.md), with
# its addresses moved onto the bridge, its ports to 8080, its paths into the
# work directory and its password made here.
guide=$top/docs/deploy.md
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
block() {
  awk -v name="$1" '
    index($0, "<!-- guide: " name " ") == 1 { found = 1; next }
    found && /^```/ && !inside { inside = 1; next }
    found && /^```/ && inside { exit }
    inside { print }' "$guide" |
    sed -e "s/10\.0\.0\.5/$net.11/g; s/10\.0\.0\.6/$net.12/g; s/10\.0\.0\.9/$net.13/g; s/10\.0\.0\.8/$net.14/g" \
      -e "s/10\.0\.0\.7/$net.20/g; s/10\.0\.0\.4/$net.30/g; s/:80;/:8080;/g" \
      -e "s|/etc/redis/users.acl|$work/rd/users.acl|g; s/CHANGE-THIS-PASSWORD/$password/g"
}

# --- The store: Redis on its host, its one user the sites'.
mkdir -p "$work/rd" "$work/secrets"
chmod 0700 "$work/secrets"
block store-password-file >"$work/secrets/store-password"
chmod 0600 "$work/secrets/store-password"
{ block store-redis-conf; printf 'dir %s\nlogfile %s\ndaemonize no\n' "$work/rd" "$work/rd/redis.log"; } >"$work/rd/redis.conf"
# The test's own look at the store: a user of its own beside the guide's.
{ block store-redis-acl; echo "user tester on >$password ~* &* +@all"; } >"$work/rd/users.acl"
grep -q "^bind $net.20" "$work/rd/redis.conf" && grep -q '^user voqserv on' "$work/rd/users.acl" ||
  { fail "the guide's store blocks were not found"; exit 1; }
# Started by ip netns exec itself, so that $! is the server's own pid.
ip netns exec "${tag}rd" redis-server "$work/rd/redis.conf" >/dev/null 2>&1 &
store_pid=$!
pids+=($!)
rcli() { in_ns rd redis-cli -h "$net.20" --no-auth-warning --user tester --pass "$password" "$@"; }
for _ in $(seq 1 100); do rcli ping 2>/dev/null | grep -q PONG && break; sleep 0.05; done
rcli hset 'voq:{shop}:counters' HITS 0 >/dev/null
rcli hset 'voq:{blog}:counters' HITS 0 >/dev/null

# --- The site: one program, counting each request once.
mkdir -p "$work/site"
cat >"$work/site/count.rexx" <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQUtils '-CT text/plain'
rc = VOQCount('HITS')
say 'add:' rc voq_msgi
if rc <> 0 then call lineout value('VOQ_DRIVE', , 'ENVIRONMENT')'/refused.log', rc voq_msgi voq_mtxt
REXX
echo ok >"$work/site/up.txt"
# A session: put (the user), new (a new id) or just read, by the query.
cat >"$work/site/session.rexx" <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
if VOQSession('Open') = 12 then do
  call VOQUtils "-V -S 503 -R 'Service Unavailable' -CT text/plain"
  say 'store out of reach'
  exit 0
end
action = value('QUERY_STRING', , 'ENVIRONMENT')
if action = 'put' then call VOQSession 'Put', 'user', 'ann'
if action = 'new' then call VOQSession 'New'
call VOQUtils '-CT text/plain'
say 'new:' voq_session_new 'user:' VOQSession('Read', 'user')
REXX
store="redis://$net.20:6379"

temp_paths() {  # RUN
  local t
  for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/%s;\n' "$t" "$1" "$t"; done
}
# A pool host: the pool on a socket in its run directory, nginx on its
# address. h1 gets the store's settings as FastCGI parameters, the others
# through the pool's environment.
pool_host() {  # NAME LAST_OCTET
  local name=$1 address=$net.$2 run=$work/$1 params=""
  mkdir -p "$run/data/VOQ"
  local pool_env=(PATH=/usr/bin:/bin VOQ_DRIVE="$run/data" REGINA_ADDON_DIR="$libdir")
  if [ "$name" = h1 ]; then
    params="fastcgi_param VOQ_STORE $store; fastcgi_param VOQ_SITE shop;
      fastcgi_param VOQ_STORE_PASSWORD_FILE $work/secrets/store-password;"
  else
    pool_env+=(VOQ_STORE="$store" VOQ_SITE=shop VOQ_STORE_PASSWORD_FILE="$work/secrets/store-password")
  fi
  # Not through in_ns: ip netns exec becomes the pool itself, so $! is the
  # pool's master and its children are the workers.
  ip netns exec "$tag$name" env -i "${pool_env[@]}" "$pool_bin" --socket "$run/pool.sock" --workers 2 --allow-root \
    2>>"$run/pool.log" &
  pids+=($!)
  echo $! >"$run/pool.pid"
  cat >"$run/nginx.conf" <<CONF
daemon off;
user root root;
worker_processes 2;
pid $run/nginx.pid;
error_log $run/error.log;
events { worker_connections 512; }
http {
  log_format status '\$status \$uri';
  access_log $run/access.log status;
$(temp_paths "$run")
  server {
    listen $address:8080;
    root $work/site;
    location ~ \.rexx\$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      $params
      fastcgi_pass unix:$run/pool.sock;
    }
  }
$( [ "$name" = h1 ] && cat <<BLOG
  # A second site on the same pool and store: VOQ_SITE blog.
  server {
    listen $address:8081;
    root $work/site;
    access_log $run/blog.log status;
    location ~ \.rexx\$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_param VOQ_STORE $store; fastcgi_param VOQ_SITE blog;
      fastcgi_param VOQ_STORE_PASSWORD_FILE $work/secrets/store-password;
      fastcgi_pass unix:$run/pool.sock;
    }
  }
BLOG
)
}
CONF
  ip netns exec "$tag$name" nginx -c "$run/nginx.conf" -e "$run/error.log" &
  pids+=($!)
}
pool_host h1 11; pool_host h2 12; pool_host h3 13

# The CGI host, the same site as the pools. Each
# of its processes opens a TCP connection of its own and closes it first,
# so the guide's tcp_tw_reuse keeps its ports from running out (28,000 in
# TIME_WAIT at about 470 requests a second otherwise).
mkdir -p "$work/cg/data/VOQ"
in_ns cg sysctl -qw net.ipv4.tcp_tw_reuse=1
cat >"$work/cg/lighttpd.conf" <<CONF
server.bind = "$net.14"
server.port = 8080
server.document-root = "$work/site"
server.pid-file = "$work/cg/lighttpd.pid"
server.errorlog = "$work/cg/error.log"
server.modules = ("mod_cgi", "mod_setenv", "mod_accesslog")
accesslog.filename = "$work/cg/access.log"
accesslog.format = "%s %U"
cgi.assign = (".rexx" => "$(command -v regina)")
setenv.add-environment = ("VOQ_DRIVE" => "$work/cg/data", "REGINA_ADDON_DIR" => "$libdir",
  "VOQ_STORE" => "$store", "VOQ_SITE" => "shop", "VOQ_STORE_PASSWORD_FILE" => "$work/secrets/store-password")
CONF
ip netns exec "${tag}cg" lighttpd -D -f "$work/cg/lighttpd.conf" &
cgi_pid=$!
pids+=($!)

# The load balancer in front of all four.
mkdir -p "$work/lb"
block store-balancer-conf >"$work/lb/balancer.conf"
cat >"$work/lb/nginx.conf" <<CONF
daemon off;
user root root;
worker_processes 2;
pid $work/lb/nginx.pid;
error_log $work/lb/error.log;
events { worker_connections 1024; }
http {
  access_log off;
$(temp_paths "$work/lb")
  include $work/lb/balancer.conf;
}
CONF
ip netns exec "${tag}lb" nginx -c "$work/lb/nginx.conf" -e "$work/lb/error.log" &
pids+=($!)

up() { in_ns lb curl -s -o /dev/null -w '%{http_code}' --max-time 1 "http://$1:8080/up.txt" 2>/dev/null; }
for address in "$net.11" "$net.12" "$net.13" "$net.14" "$net.30"; do
  for _ in $(seq 1 100); do [ "$(up "$address")" = 200 ] && break; sleep 0.05; done
  [ "$(up "$address")" = 200 ] || { fail "host $address did not come up"; cat "$work"/*/error.log "$work"/*/pool.log 2>/dev/null | tail; exit 1; }
done
pass "four hosts, a store and a load balancer up, each in a namespace of its own"
page=$(in_ns lb curl -s --max-time 5 "http://$net.11:8080/count.rexx")
[ "$page" = "add: 0 VOQVOQ000I" ] && pass "host 1 counts in the store as the guide's ACL user" ||
  fail "host 1 answered: $page"

# --- Load across all of them, a worker killed in the middle.
in_ns lb wrk -t4 -c16 -d"${seconds}s" --timeout 5s "http://$net.30:8080/count.rexx" >"$work/wrk.out" 2>&1 &
wrk_pid=$!
sleep $((seconds / 2))
worker=$(pgrep -P "$(cat "$work/h2/pool.pid")" | head -n 1)
[ -n "$worker" ] && kill -KILL "$worker" && echo "# killed h2's worker $worker with SIGKILL"
wait "$wrk_pid"
sed -n 's/^/# /; /Requests\/sec\|requests in\|Non-2xx/p' "$work/wrk.out"
# The servers stopped before their logs are read: lighttpd writes its
# access log out when it ends; the programs still running end first.
sleep 1
kill "$cgi_pid"
wait "$cgi_pid" 2>/dev/null

ok200() { grep -c '^200 /count.rexx$' "$1" 2>/dev/null || true; }
shop_200=$(( $(ok200 "$work/h1/access.log") + $(ok200 "$work/h2/access.log") + $(ok200 "$work/h3/access.log") +
  $(ok200 "$work/cg/access.log") ))
for _ in $(seq 1 20); do in_ns lb curl -s -o /dev/null --max-time 5 "http://$net.11:8081/count.rexx"; done
blog_200=$(ok200 "$work/h1/blog.log")
shop=$(rcli hget 'voq:{shop}:counters' HITS)
blog=$(rcli hget 'voq:{blog}:counters' HITS)
echo "# shop: $shop counted, $shop_200 answered 200 by h1-h3 and the CGI host; blog: $blog counted, $blog_200 answered"
[ "$shop_200" -gt 100 ] && [ "$(ok200 "$work/cg/access.log")" -gt 10 ] && pass "every host answered under load" ||
  fail "too few answers"
# The request the killed worker was serving may have sent its addition
# before it died: at most that one more than the 200s.
if [ "$shop" -ge "$shop_200" ] && [ "$shop" -le $((shop_200 + 1)) ]; then
  pass "the pools' total equals their 200 responses (a killed worker lost at most its own request)"
else
  fail "the pools' total $shop for $shop_200 responses of 200"
fi
[ "$blog" = "$blog_200" ] && pass "the second site's total equals its 200 responses" || fail "the second site's total $blog for $blog_200"
if [ -n "${VOQ_DEBUG:-}" ]; then
  for k in $(rcli --scan --pattern 'voq:{shop}:client:*'); do echo "# $k $(rcli get "$k")"; done
fi
others=$(rcli --scan | grep -v '^voq:{shop}:' | grep -v '^voq:{blog}:' | head -3)
[ -z "$others" ] && pass "every key is one site's: voq:{shop}: or voq:{blog}:" || fail "keys of no site: $others"
[ "$(rcli --scan --pattern 'voq:{shop}:*' | grep -c '{blog}')" = 0 ] && pass "two sites share no key" || fail "a key of both sites"
for h in h1 h2 h3 cg; do
  [ -e "$work/$h/data/VOQ/COUNTERS" ] && fail "$h made a counters file"
done
pass "no host made a counters file"

# --- A session opened on host 1 is read on host 2 and on the CGI host;
# rotated on host 2, its old id opens nothing on host 1.
visit() {  # ADDRESS COOKIE QUERY: the page in $work/visit, its cookie in $set
  in_ns lb curl -s -D "$work/visit.h" -o "$work/visit" --max-time 5 -H "Cookie: VOQSID=$2" "http://$1:8080/session.rexx?$3"
  set=$(sed -n 's/^Set-Cookie: VOQSID=\([^;]*\);.*/\1/p' "$work/visit.h" | tr -d '\r')
}
visit "$net.11" none put
first=$set
[ "${#first}" = 43 ] && grep -q '^new: 1 user: ann' "$work/visit" && pass "host 1 opened a session" ||
  { fail "host 1's session"; show "$work/visit"; }
visit "$net.12" "$first" ""
grep -q '^new: 0 user: ann' "$work/visit" && pass "host 2 reads it" || { fail "host 2 does not read it"; show "$work/visit"; }
visit "$net.14" "$first" ""
grep -q '^new: 0 user: ann' "$work/visit" && pass "the CGI host reads it" || { fail "the CGI host does not read it"; show "$work/visit"; }
visit "$net.12" "$first" new
rotated=$set
[ -n "$rotated" ] && [ "$rotated" != "$first" ] && pass "host 2 rotated it" || fail "host 2 gave no new id"
visit "$net.11" "$first" ""
grep -q '^new: 1 user: $' "$work/visit" && pass "the old id opens nothing on host 1" || { fail "the old id still opens"; show "$work/visit"; }
visit "$net.13" "$rotated" ""
grep -q '^new: 0 user: ann' "$work/visit" && pass "the new id opens it on host 3" || { fail "host 3 and the new id"; show "$work/visit"; }
[ "$(rcli --scan --pattern 'voq:{shop}:session:*' | wc -l)" -ge 1 ] && ! rcli --scan | grep -qF -- "$rotated" &&
  pass "sessions are hashes of their own under the site's name, no key holds an id" || fail "the session keys"

# --- The store stopped: pages still 200, additions 4, sessions 503.
kill "$store_pid"
wait "$store_pid" 2>/dev/null
sleep 1.2  # past the workers' pause after the failure some may have seen
page=$(in_ns lb curl -s --max-time 5 "http://$net.12:8080/count.rexx")
[ "${page%% VOQ*}" = "add: 4" ] && pass "the store stopped: an addition gives 4, the page 200" || fail "the store stopped: $page"
status=$(in_ns lb curl -s -o /dev/null -w '%{http_code}' --max-time 5 "http://$net.11:8080/session.rexx")
[ "$status" = 503 ] && pass "the store stopped: a session page answers 503" || fail "the store stopped: session page $status"

if grep -rqF "$password" "$work"/h*/pool.log "$work"/*/error.log 2>/dev/null; then fail "a log holds the password"; else pass "no log holds the password"; fi
echo "# $failures failed"
[ "$failures" -eq 0 ]
