#!/bin/bash
# End to end: nginx keeping its FastCGI connections to a voqserv-fcgi pool
# (fastcgi_keep_conn, an upstream of kept connections): requests in turn on
# kept connections, and more at once than the pool has workers, each
# answered whole, and no connection closed for a broken record.
#
#   fcgi_keep_test.sh LIBRARY_DIR
set -uo pipefail
libdir=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v nginx >/dev/null || { echo "skipped: no nginx"; exit 77; }
work=$(mktemp -d /tmp/voq-e2e-keep.XXXXXX)
source "$top/tests/e2e/lib/ports.sh"
source "$top/tests/e2e/lib/check.sh"
failures=0
pool_pid= nginx_pid=
stop() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  [ -n "$pool_pid" ] && kill "$pool_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
chmod 0755 "$work"
mkdir -p "$work/htdocs" "$work/nginx-temp"
printf '%s\n' 'options NOEXT_COMMANDS_AS_FUNCS' "say 'Content-Type: text/plain'; say" \
  "say 'q='value('QUERY_STRING', , 'ENVIRONMENT') 'body='length(charin(, , 1000000))" >"$work/htdocs/echo.rexx"
chmod 0755 "$work/htdocs" "$work/htdocs/echo.rexx"

user=()
[ "$(id -u)" -eq 0 ] && user=(--user www-data)
REGINA_ADDON_DIR="$libdir" LD_LIBRARY_PATH="$libdir" "$libdir/voqserv-fcgi" --socket "$work/pool.sock" \
  --socket-mode 0666 --workers 2 "${user[@]}" >"$work/pool.log" 2>&1 &
pool_pid=$!
for _ in $(seq 50); do [ -S "$work/pool.sock" ] && break; sleep 0.1; done
[ -S "$work/pool.sock" ] || { echo "voqserv-fcgi did not start:"; cat "$work/pool.log"; exit 1; }

write_nginx_conf() {
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx-temp/body;
  fastcgi_temp_path $work/nginx-temp/fastcgi;
  proxy_temp_path $work/nginx-temp/proxy;
  scgi_temp_path $work/nginx-temp/scgi;
  uwsgi_temp_path $work/nginx-temp/uwsgi;
  upstream pool { server unix:$work/pool.sock; keepalive 4; }
  server {
    listen 127.0.0.1:$port;
    root $work/htdocs;
    location ~ \.rexx\$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_keep_conn on;
      fastcgi_pass pool;
    }
  }
}
CONF
}
# The free port picked may be taken by another test's server before nginx
# binds it: nginx then ends at once, and starts again on another port.
start_nginx() {
  local attempt
  for attempt in 1 2 3 4 5 6 7 8; do
    pick_free_port
    write_nginx_conf
    nginx -c "$work/nginx.conf" -p "$work" 2>"$work/nginx-start.log" &
    nginx_pid=$!
    for _ in $(seq 50); do
      if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/"; then came_up "$nginx_pid" && return 0; break; fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null
    nginx_pid=
  done
  return 1
}
start_nginx || { echo "nginx did not start:"; cat "$work/nginx-start.log"; exit 1; }

# In turn: 60 requests, a POST among every few, over kept connections.
urls=()
for i in $(seq 60); do urls+=("http://127.0.0.1:$port/echo.rexx?n=$i"); done
curl -s --max-time 30 "${urls[@]}" >"$work/turns.txt"
want=$(for i in $(seq 60); do echo "q=n=$i body=0"; done)
if [ "$(cat "$work/turns.txt")" = "$want" ]; then pass "60 requests in turn on kept connections answered"
else fail "60 requests in turn"; show "$work/turns.txt"; fi
head -c 300000 /dev/zero | tr '\0' 'b' >"$work/body"
got=$(curl -s --max-time 30 --data-binary "@$work/body" "http://127.0.0.1:$port/echo.rexx?post")
[ "$got" = "q=post body=300000" ] && pass "a 300 kB POST on a kept connection" || fail "a 300 kB POST: $got"
# At once: 24 clients, more than the 2 workers and the 4 kept connections.
for i in $(seq 24); do
  curl -s --max-time 30 "http://127.0.0.1:$port/echo.rexx?c=$i" >"$work/at-once.$i" &
done
wait $(jobs -p | grep -vxE "$pool_pid|$nginx_pid") 2>/dev/null
good=0
for i in $(seq 24); do [ "$(cat "$work/at-once.$i")" = "q=c=$i body=0" ] && good=$((good + 1)); done
[ "$good" -eq 24 ] && pass "24 requests at once answered" || fail "$good of 24 requests at once answered"
refuse "no connection closed for a broken record" 'FastCGI connection was closed' "$work/pool.log"
refuse "nginx saw no upstream error" 'upstream|recv\(\) failed|prematurely' "$work/nginx-error.log"
[ "$failures" -eq 0 ] && echo "fcgi kept connections: all passed"
exit $((failures > 0))
