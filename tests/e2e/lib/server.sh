# Sourced by the end-to-end tests and the benchmark: starts and stops a web
# server (tools/site-server) with a site on a free port of 127.0.0.1.
#   site_server=lighttpd|apache|nginx   the server start_site runs (lighttpd
#                            unless the caller sets it)
#   site_mode=cgi|fcgi       how the programs run: a process each (CGI, the
#                            default) or in a voqserv-fcgi pool (persistent
#                            mode, with VOQ_FCGI_WORKERS 4 unless set)
#   has_request_end LIBDIR   true when the package has its per-request end,
#                            which persistent mode needs to save each
#                            request's counter changes and remove its uploads
#   start_site WORK LIBDIR [DOCROOT]
#                            sets $base (http://127.0.0.1:PORT) and $server_pid;
#                            DOCROOT defaults to the example site
#   stop_site                stops the server by its process id
#   counter_total NAME       the named counter's total in the site's counters file
# With VOQ_INTERPRETER=oorexx the programs run under ooRexx (the rexx that
# VOQ_OOREXX names), with an rxapi daemon of the site's own that stop_site
# ends.
server_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
source "$server_top/tests/e2e/lib/ports.sh"
server_pid=
source "$server_top/tests/integration/lib/env.sh"
server_env=()
[ "$voq_interpreter" = oorexx ] && server_env=(VOQ_REXX="${VOQ_OOREXX:-}" TMPDIR="$voq_daemon_dir")
site_server=${site_server:-lighttpd}
site_mode=${site_mode:-cgi}

has_request_end() {
  nm -D --defined-only "$1/libVOQServ.so" 2>/dev/null | grep -qw voqserv_request_end
}

start_site() {
  local work=$1 libdir=$2 docroot=${3:-$server_top/examples/site/htdocs} port attempt mode=()
  if [ "$site_mode" = fcgi ]; then
    mode=(--fcgi)
    export VOQ_FCGI_WORKERS=${VOQ_FCGI_WORKERS:-4}
  fi
  mkdir -p "$work/data"
  # Apache's children run as another user when the tests run as root: the
  # work directory must let them through.
  chmod 0755 "$work"
  site_data=$work/data
  for attempt in 1 2 3 4 5 6 7 8; do
    pick_free_port
    env "${server_env[@]}" "$server_top/tools/site-server" "${mode[@]}" "$site_server" "$work/run" "$port" "$docroot" \
      "$work/data" "$libdir" >"$work/server.out" 2>&1 &
    server_pid=$!
    base=http://127.0.0.1:$port
    for _ in $(seq 1 50); do
      if curl -s -o /dev/null --max-time 1 "$base/style.css"; then
        came_up "$server_pid" || break
        [ -f "$work/run/lighttpd.conf" ] && sed -n "s/^cgi.assign = /# programs run by: /p" "$work/run/lighttpd.conf"
        return 0
      fi
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null
  done
  echo "$site_server did not start:"; cat "$work/server.out" "$work/run/error.log" 2>/dev/null
  return 1
}

stop_site() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=
  fi
  voq_stop_daemon
}

counter_total() {
  local file=$site_data/VOQ/COUNTERS slot name
  [ -f "$file" ] || { echo 0; return; }
  for slot in $(seq 0 63); do
    name=$(dd if="$file" bs=1 skip=$((slot * 72 + 4)) count=65 2>/dev/null | tr -d '\0')
    if [ "$name" = "$1" ]; then
      od -An -t d4 -j $((slot * 72)) -N 4 "$file" | tr -d ' '
      return
    fi
  done
  echo 0
}
