#!/bin/bash
# The server configurations of docs/deploy.md, as the guide shows them, each
# run by its server with the example site: the guide's paths are replaced by
# private ones and its port by a free one of 127.0.0.1, nothing else. For
# Apache the guide's site file goes under a main configuration that denies
# every directory, as Debian's apache2.conf does.
#
#   guide_test.sh SERVER LIBRARY_DIR      SERVER: lighttpd, apache or nginx
set -uo pipefail
server=$1
libdir=$(cd "$2" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/voq-guide.XXXXXX)
chmod 0755 "$work"
pids=()
trap '[ ${#pids[@]} -gt 0 ] && { kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null; }; rm -rf "$work"' EXIT
mkdir -p "$work/data/VOQ" "$work/run"
[ "$(id -u)" -eq 0 ] && chown www-data:www-data "$work/data/VOQ"
docroot=$work/htdocs
cp -a "$top/examples/site/htdocs" "$docroot"
# Only names that end in .rexx run: an executable file whose name holds
# .rexx elsewhere (an editor's copy, an upload kept by its name) is not run.
printf '#!/bin/sh\necho "Content-Type: text/plain"\necho\necho RAN-AS-$((6 * 7))\n' >"$docroot/t.rexx.txt"
chmod 0755 "$docroot/t.rexx.txt"

# The guide's first block of the given kind (its CGI section; the
# persistent-mode sections come later), with its paths made private. The
# programs find the package in LIBRARY_DIR, which the guide leaves to the
# installed add-on directory.
block() {
  awk -v kind="$1" '$0 == "```" kind && !done { inside = 1; next } /^```$/ && inside { inside = 0; done = 1 } inside' \
    "$top/docs/deploy.md" |
    sed "s|/srv/www|$docroot|g; s|/var/lib/voqserv|$work/data|g; s|\*:80|127.0.0.1:$port|; s|/run/fcgiwrap.socket|$work/run/fcgiwrap.sock|"
}

modules=/usr/lib/apache2/modules
# Writes the configuration for $port and starts the server.
start() {
case $server in
  lighttpd)
    { block lighttpd
      echo "server.bind = \"127.0.0.1\""
      echo "server.port = $port"
      echo "server.errorlog = \"$work/run/error.log\""
      echo "setenv.add-environment += (\"REGINA_ADDON_DIR\" => \"$libdir\")"
    } >"$work/run/server.conf"
    lighttpd -D -f "$work/run/server.conf" &
    pids+=($!)
    ;;
  apache)
    block apache | sed "s|^\\(        SetEnv VOQ_DRIVE .*\\)$|\\1\\n        SetEnv REGINA_ADDON_DIR $libdir|" >"$work/run/site.conf"
    cat >"$work/run/server.conf" <<CONF
ServerRoot "$work/run"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$work/run/apache2.pid"
ErrorLog "$work/run/error.log"
$([ "$(id -u)" -eq 0 ] && printf 'User www-data\nGroup www-data')
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
LoadModule dir_module $modules/mod_dir.so
LoadModule env_module $modules/mod_env.so
LoadModule cgid_module $modules/mod_cgid.so
ScriptSock "$work/run/cgid.sock"
TypesConfig /etc/mime.types
<Directory />
    AllowOverride None
    Require all denied
</Directory>
Include "$work/run/site.conf"
CONF
    setsid apache2 -D FOREGROUND -f "$work/run/server.conf" &
    pids+=($!)
    ;;
  nginx)
    block nginx | sed "s|^\\(    fastcgi_param VOQ_DRIVE .*\\)$|\\1\\n    fastcgi_param REGINA_ADDON_DIR $libdir;|" >"$work/run/site.conf"
    mkdir -p "$work/run/temp"
    cat >"$work/run/server.conf" <<CONF
$([ "$(id -u)" -eq 0 ] && echo 'user root root;')
daemon off;
pid "$work/run/nginx.pid";
error_log "$work/run/error.log";
events {}
http {
    access_log off;
    client_body_temp_path "$work/run/temp/body";
    proxy_temp_path "$work/run/temp/proxy";
    fastcgi_temp_path "$work/run/temp/fastcgi";
    uwsgi_temp_path "$work/run/temp/uwsgi";
    scgi_temp_path "$work/run/temp/scgi";
    include /etc/nginx/mime.types;
    server {
        listen 127.0.0.1:$port;
        include "$work/run/site.conf";
    }
}
CONF
    rm -f "$work/run/fcgiwrap.sock"
    fcgiwrap -s "unix:$work/run/fcgiwrap.sock" </dev/null &
    pids+=($!)
    nginx -p "$work/run" -c "$work/run/server.conf" &
    pids+=($!)
    ;;
  *) echo "usage: $0 lighttpd|apache|nginx LIBRARY_DIR" >&2; exit 2 ;;
esac
}

# A free port: another one when the server cannot bind the first.
source "$(dirname "$0")/lib/ports.sh"
for attempt in 1 2 3 4 5 6 7 8; do
  pick_free_port
  base=http://127.0.0.1:$port
  start
  up=0
  for _ in $(seq 1 50); do
    if curl -s -o /dev/null --max-time 1 "$base/style.css"; then
      came_up "${pids[@]}" && up=1
      break
    fi
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || break 2; done
    sleep 0.1
  done
  [ "$up" -eq 1 ] && break
  kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null
  pids=()
done
echo "# the guide's $server configuration:"
sed 's/^/#   /' "$work/run/server.conf" "$work/run/site.conf" 2>/dev/null | grep -v '^#   $'

failures=0
status() {  # status LABEL PATH CODE: the page answers with that code
  local got
  got=$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 "$base/$2")
  if [ "$got" = "$3" ]; then echo "ok - $1 ($3)"; else echo "not ok - $1: $got, not $3"; failures=$((failures + 1)); fi
}
status 'the form page, by the index' '' 200
status 'the form page' index.rexx 200
status 'a GET' 'show.rexx?name=Ann' 200
status 'a page that is not there' missing.rexx 404
status 'a redirect' redirect.rexx 302
status 'a page by name' 'page.rexx?name=help.html' 200
status 'a static file' style.css 200
curl -s --max-time 20 "$base/index.rexx" | grep -q 'visited <strong id="visits">[0-9]' &&
  echo "ok - the counter kept in VOQ_DRIVE" || { echo "not ok - the counter kept in VOQ_DRIVE"; failures=$((failures + 1)); }
curl -s --max-time 20 "$base/t.rexx.txt" | grep -q RAN-AS-42 &&
  { echo "not ok - an executable t.rexx.txt ran as a program"; failures=$((failures + 1)); } ||
  echo "ok - an executable t.rexx.txt is not run"
[ -f "$work/data/VOQ/COUNTERS" ] || { echo "not ok - no counters file in VOQ_DRIVE"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || sed 's/^/# server log: /' "$work/run/error.log" 2>/dev/null | tail -5
exit $((failures != 0))
