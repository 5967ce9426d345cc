# Sourced by bench/run: the step "fcgi", the typical request in persistent
# mode. voqserv-fcgi serves it behind lighttpd (mod_fastcgi) and nginx
# (fastcgi_pass), each over a Unix socket, beside the same program under CGI
# (lighttpd's mod_cgi, and nginx with fcgiwrap), the CGI floor, and the
# CGI.pm program in a CGI::Fast loop (lighttpd's bin-path spawns as many
# processes as the pool has workers), and PHP-FPM (Debian's php8.2-fpm with
# its opcache, a static pool of as many children as the pool has workers)
# running the same job in PHP behind both servers, the anchor that most
# users would pick instead. First what a request costs the workers of
# voqserv-fcgi and PHP-FPM: their user and kernel time over a counted run,
# then their system calls (strace -c -f) over another; then wrk at
# concurrency 1 and 16, in alternating rounds; then one worker's resident
# memory over a long run; and for each server, the hits its counter file
# kept against the requests its access log shows served.
#
# Every server is started in the foreground by this step and stopped by its
# pid; the servers and the pools run on the processors of
# VOQ_BENCH_FCGI_CPUS, wrk on those of VOQ_BENCH_WRK_CPUS.

fcgi_cpus=${VOQ_BENCH_FCGI_CPUS:-$(($(nproc) - 5))-$(($(nproc) - 2))}
wrk_cpus=${VOQ_BENCH_WRK_CPUS:-$(($(nproc) - 9))-$(($(nproc) - 6))}
fcgi_requests=${VOQ_BENCH_FCGI_REQUESTS:-100000}
fcgi_rounds=${VOQ_BENCH_FCGI_ROUNDS:-3}
fcgi_cost_requests=${VOQ_BENCH_FCGI_COST_REQUESTS:-5000}
fcgi_trace_requests=${VOQ_BENCH_FCGI_TRACE_REQUESTS:-2000}

# The processes this step started, by name: stopped by their pids, the web
# servers before the pools behind them.
declare -A fcgi_pids=()
fcgi_order=()

fcgi_start() {
  local name=$1
  shift
  "$@" &
  fcgi_pids[$name]=$!
  fcgi_order+=("$name")
}

fcgi_stop() {
  local name=$1 pid=${fcgi_pids[$1]:-}
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "fcgi_pids[$name]"
}

# Servers first, then pools: a pool stopped under a live server would turn
# waiting requests into errors.
fcgi_stop_all() {
  local name
  for name in "${fcgi_order[@]}"; do [[ $name == pool-* ]] || fcgi_stop "$name"; done
  for name in "${fcgi_order[@]}"; do fcgi_stop "$name"; done
  fcgi_order=()
}

# Anything left that this step started runs with its own work directory in
# its command line or as its current directory; none may be.
fcgi_leftovers() {
  local pid left=()
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    if tr '\0' ' ' 2>/dev/null </proc/$pid/cmdline | grep -qF "$work/fcgi/" ||
       [[ $(readlink /proc/$pid/cwd 2>/dev/null) == "$work/fcgi/"* ]]; then
      left+=("$pid")
    fi
  done
  [ ${#left[@]} -eq 0 ] && return 0
  echo "not ok: left running: $(ps -o pid=,args= -p "$(IFS=,; echo "${left[*]}")" 2>/dev/null)"
  return 1
}

# Sets $port to a random high port of 127.0.0.1 that nothing listens on: on
# a shared machine other servers come and go, and one that does not answer
# HTTP at once looks free to a request.
fcgi_free_port() {
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || return 0
  done
}

# fcgi_pool NAME DATA OPTIONS...: a pool on DIR/NAME.sock; waits for its socket.
fcgi_pool() {
  local name=$1 data=$2 dir=$work/fcgi/run
  shift 2
  local root=()
  [ "$(id -u)" -eq 0 ] && root=(--allow-root)
  rm -f "$dir/$name.sock"
  fcgi_start "pool-$name" env -i PATH=/usr/bin:/bin REGINA_ADDON_DIR="$addon" VOQ_DRIVE="$data" \
    "$work/prefix/bin/voqserv-fcgi" --socket "$dir/$name.sock" "${root[@]}" "$@" 2>"$dir/pool-$name.err"
  local _
  for _ in $(seq 1 100); do [ -S "$dir/$name.sock" ] && return 0; sleep 0.05; done
  echo "not ok: the pool $name did not start:"; cat "$dir/pool-$name.err"
  return 1
}

# fcgi_fpm NAME: a PHP-FPM pool on DIR/fpm-NAME.sock, as many children as
# the pool has workers, always there (pm = static) and never replaced; the
# environment is cleared as voqserv-fcgi clears it. Debian's php.ini for
# PHP-FPM is read, opcache included, with no default charset added to the
# program's Content-Type. Waits for its socket.
fcgi_fpm() {
  local name=$1 dir=$work/fcgi/run user="" root=()
  [ "$(id -u)" -eq 0 ] && user=$'user = root\ngroup = root' root=(-R)
  rm -f "$dir/fpm-$name.sock"
  cat >"$dir/fpm-$name.conf" <<CONF
[global]
pid = $dir/fpm-$name.pid
error_log = $dir/fpm-$name-error.log
daemonize = no
[$name]
$user
listen = $dir/fpm-$name.sock
pm = static
pm.max_children = $workers
pm.max_requests = 0
clear_env = yes
php_admin_value[default_charset] = ""
CONF
  fcgi_start "pool-fpm-$name" php-fpm8.2 -F "${root[@]}" -y "$dir/fpm-$name.conf"
  local _
  for _ in $(seq 1 100); do [ -S "$dir/fpm-$name.sock" ] && return 0; sleep 0.05; done
  echo "not ok: PHP-FPM for $name did not start:"; cat "$dir/fpm-$name-error.log"
  return 1
}

# fcgi_up NAME: waits until the server answers on $port; sets fcgi_base[NAME].
declare -A fcgi_base=()
fcgi_up() {
  local name=$1 url=http://127.0.0.1:$port _
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null --max-time 1 "$url/style.css"; then
      came_up "${fcgi_pids[$name]}" && { fcgi_base[$name]=$url; return 0; }
      break
    fi
    kill -0 "${fcgi_pids[$name]}" 2>/dev/null || break
    sleep 0.05
  done
  echo "not ok: $name did not start:"; cat "$work/fcgi/run/$name.out" "$work/fcgi/run/$name-error.log" 2>/dev/null
  return 1
}

# lighttpd with mod_fastcgi: *.rexx to the pool's socket, *.pl to CGI::Fast
# processes that lighttpd spawns itself (bin-path) and ends when it ends.
fcgi_lighttpd() {
  local name=$1 pool=$2 data=$3 dir=$work/fcgi/run workers=$4
  fcgi_free_port
  cat >"$dir/$name.conf" <<CONF
server.document-root = "$site"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ("mod_fastcgi", "mod_setenv", "mod_accesslog")
server.errorlog = "$dir/$name-error.log"
accesslog.filename = "$dir/$name-access.log"
server.pid-file = "$dir/$name.pid"
static-file.exclude-extensions = (".rexx", ".pl", ".php", ".response")
setenv.add-environment = ("VOQ_DRIVE" => "$data")
fastcgi.server = (
  ".rexx" => (("socket" => "$dir/$pool.sock")),
  ".pl" => (("socket" => "$dir/$name-perl.sock", "bin-path" => "$site/typical-fast.pl",
             "max-procs" => $workers, "bin-environment" => ("VOQ_DRIVE" => "$data"))),
  ".php" => (("socket" => "$dir/fpm-$pool.sock"))
)
CONF
  fcgi_start "$name" lighttpd -D -f "$dir/$name.conf"
  fcgi_up "$name"
}

# nginx with fastcgi_pass to the pool's socket, with as many worker
# processes as the pool has workers on the same processors: with two, nginx
# itself was what held the rate at concurrency 16.
fcgi_nginx() {
  local name=$1 pool=$2 data=$3 dir=$work/fcgi/run user=""
  [ "$(id -u)" -eq 0 ] && user="user root root;"
  fcgi_free_port
  mkdir -p "$dir/$name-temp/logs"
  cat >"$dir/$name.conf" <<CONF
$user
daemon off;
worker_processes ${workers:-2};
pid "$dir/$name.pid";
error_log "$dir/$name-error.log" warn;
events { worker_connections 256; }
http {
    access_log "$dir/$name-access.log";
    client_body_temp_path "$dir/$name-temp/body";
    proxy_temp_path "$dir/$name-temp/proxy";
    fastcgi_temp_path "$dir/$name-temp/fastcgi";
    uwsgi_temp_path "$dir/$name-temp/uwsgi";
    scgi_temp_path "$dir/$name-temp/scgi";
    include /etc/nginx/mime.types;
    server {
        listen 127.0.0.1:$port;
        root "$site";
        location ~ \.rexx\$ {
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
            fastcgi_param VOQ_DRIVE "$data";
            fastcgi_pass unix:$dir/$pool.sock;
        }
        location ~ \.php\$ {
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
            fastcgi_param VOQ_DRIVE "$data";
            fastcgi_pass unix:$dir/fpm-$pool.sock;
        }
    }
}
CONF
  fcgi_start "$name" nginx -p "$dir/$name-temp" -c "$dir/$name.conf"
  fcgi_up "$name"
}

# The CGI form of either server, as tools/site-server runs it. fcgiwrap
# runs a program by its #! line, which the workloads' programs have not:
# under nginx the interpreter is named (a wrapper of site-server's).
fcgi_cgi() {
  local name=$1 server=$2 data=$3 dir=$work/fcgi/run rexx=()
  [ "$server" = nginx ] && rexx=(VOQ_REXX="$(command -v regina)")
  fcgi_free_port
  fcgi_start "$name" env "${rexx[@]}" VOQ_LIGHTTPD_EXTRA="$work/fcgi/cgi-extra.conf" \
    "$top/tools/site-server" "$server" "$dir/$name" "$port" "$site" "$data" "$addon"
  fcgi_up "$name"
}

# The package's hit counter in DATA (its slot in the 72-byte records).
fcgi_package_hits() {
  local file=$1/VOQ/COUNTERS slot
  for slot in $(seq 0 63); do
    if [ "$(dd if="$file" bs=1 skip=$((slot * 72 + 4)) count=68 2>/dev/null | tr -d '\0')" = HITS ]; then
      od -An -t d4 -j $((slot * 72)) -N 4 "$file" | tr -d ' '
      return
    fi
  done
  echo 0
}

# The response's body with the counter's figure taken out, for comparing
# what each server returns with what the workloads rendered.
fcgi_body_of() { sed -e 's/Visitor number [0-9]*\./Visitor number N./' "$1"; }

fcgi_check() {
  local name=$1 program=$2 out=$work/fcgi/check/$1-$2.body status
  status=$(curl -s -o "$out" -w '%{http_code}' --max-time 20 \
    -H 'Content-Type: application/x-www-form-urlencoded' --data-binary "@$body" "${fcgi_base[$name]}/$program")
  if [ "$status" = 200 ] && cmp -s <(fcgi_body_of "$out") "$work/fcgi/check/expected.body"; then
    echo "ok: $name serves $program ($(stat -c %s "$out") bytes of body)"
  else
    echo "not ok: $name answered $status for $program, or another body:"
    diff <(fcgi_body_of "$out") "$work/fcgi/check/expected.body" | head -10
    cat "$work/fcgi/run/$name-error.log" "$work/fcgi/run/$name/error.log" 2>/dev/null | tail -5
    return 1
  fi
}

# The header lines the programs write (the dates' values taken out) of two
# programs behind the server NAME: PHP-FPM's program must answer with the
# package's headers.
fcgi_headers_of() {
  curl -s -D - -o /dev/null --max-time 20 -H 'Content-Type: application/x-www-form-urlencoded' \
    --data-binary "@$body" "${fcgi_base[$1]}/$2" | tr -d '\r' |
    grep -iE '^(expires|date|server|content-type|mime-version):' | sed -E 's/^(expires|date): .*/\1: D/I'
}
fcgi_same_headers() {
  local name=$1 a=$2 b=$3
  if [ "$(fcgi_headers_of "$name" "$a")" = "$(fcgi_headers_of "$name" "$b")" ]; then
    echo "ok: $name: $b answers with $a's headers"
  else
    echo "not ok: $name: $b's headers differ from $a's:"
    diff <(fcgi_headers_of "$name" "$a") <(fcgi_headers_of "$name" "$b")
    return 1
  fi
}

# A wrk script that ends its thread after COUNT responses and then makes the
# file MARK: wrk itself runs out its duration, so the caller ends it once MARK
# is there.
fcgi_counted_lua() {
  cat "$work/workloads/post.lua"
  cat <<LUA
-- Ends the run after $1 responses (one thread), and says so in a file.
local served = 0
function response(status, headers, body)
  served = served + 1
  if served == $1 then
    io.open("$2", "w"):close()
    wrk.thread:stop()
  end
end
LUA
}

# fcgi_counted NAME COUNT URL: COUNT requests at concurrency 2, at most 300 s.
fcgi_counted() {
  local mark=$work/fcgi/$1.done _
  rm -f "$mark"
  fcgi_counted_lua "$2" "$mark" >"$work/fcgi/$1.lua"
  taskset -c "$wrk_cpus" wrk -t 1 -c 2 -d 300s --timeout 10s -s "$work/fcgi/$1.lua" "$3" >"$work/fcgi/$1.wrk" &
  local pid=$!
  for _ in $(seq 1 3000); do
    [ -f "$mark" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -f "$mark" ] || echo "not ok: $1 did not reach $2 requests in 300 s"
}

fcgi_rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }


# The user and system time (clock ticks) that the processes PIDS... have used.
fcgi_ticks() {
  local pid
  # After the name in parentheses, which may hold blanks, the fields from the third on.
  for pid in "$@"; do sed 's/.*) //' "/proc/$pid/stat" | cut -d ' ' -f 12,13; done |
    awk '{ u += $1; s += $2 } END { print u + 0, s + 0 }'
}

# The hits the program of pool KIND (voq, fpm) behind SERVER has saved: as
# every hit is saved, the requests it has served, which the servers' access
# logs (lighttpd's is written in batches) cannot tell at a given moment.
fcgi_served() {
  local data=$work/fcgi/data-$2
  if [ "$1" = voq ]; then fcgi_package_hits "$data"; else cat "$data/hits.php"; fi
}

# fcgi_cost NAME KIND SERVER PROGRAM MASTER: what a request of PROGRAM
# through SERVER costs the workers of the pool whose master is MASTER (its
# children): their user and system time over a counted run, then their
# system calls over another, under strace -c -f (which slows them, so the
# times come from the run without it). The requests are those the program's
# own counter counted; a request still running when wrk stops is waited for.
fcgi_cost() {
  local name=$1 kind=$2 server=$3 program=$4 master=$5 workers_before workers_after
  local url=${fcgi_base[$server]}/$program
  workers_before=$(pgrep -P "$master" | sort | tr '\n' ' ')
  local before ticks_before ticks_after
  before=$(fcgi_served "$kind" "$server")
  # shellcheck disable=SC2086
  ticks_before=$(fcgi_ticks $workers_before)
  fcgi_counted "cost-$name" "$fcgi_cost_requests" "$url"
  sleep 0.5
  # shellcheck disable=SC2086
  ticks_after=$(fcgi_ticks $workers_before)
  local timed=$(($(fcgi_served "$kind" "$server") - before))
  local pids=() pid
  for pid in $workers_before; do pids+=(-p "$pid"); done
  strace -c -f -o "$work/fcgi/strace-$name.txt" "${pids[@]}" 2>/dev/null &
  local tracer=$!
  sleep 1
  before=$(fcgi_served "$kind" "$server")
  fcgi_counted "trace-$name" "$fcgi_trace_requests" "$url"
  sleep 0.5
  local traced=$(($(fcgi_served "$kind" "$server") - before))
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  workers_after=$(pgrep -P "$master" | sort | tr '\n' ' ')
  local calls same=yes
  calls=$(awk '$NF == "total" { print ($(NF - 2) ~ /^[0-9]+$/ && NF >= 6) ? $(NF - 2) : $(NF - 1) }' "$work/fcgi/strace-$name.txt")
  [ "$workers_before" = "$workers_after" ] || same=no
  set -- $ticks_before
  local user0=$1 system0=$2
  set -- $ticks_after
  echo "$name $timed $(($1 - user0)) $(($2 - system0)) $traced ${calls:-0} $same" >>"$work/fcgi/cost.txt"
  echo "cost: $name: $timed requests, $(($1 - user0)) user and $(($2 - system0)) system ticks;" \
    "$traced requests traced, ${calls:-0} system calls (the same workers throughout: $same)"
}

step_fcgi() {
  local workers dir=$work/fcgi/run
  workers=$(taskset -c "$fcgi_cpus" nproc)
  echo "== fcgi: persistent mode, servers and pools on processors $fcgi_cpus ($workers workers), wrk on $wrk_cpus"
  rm -rf "$work/fcgi"
  mkdir -p "$dir" "$work/fcgi/check"
  sed -n '/^$/,$p' "$site/typical.response" | tail -n +2 >"$work/fcgi/check/expected.raw"
  fcgi_body_of "$work/fcgi/check/expected.raw" >"$work/fcgi/check/expected.body"
  printf '%s\n' 'cgi.assign += (".pl" => "/usr/bin/perl")' \
    'static-file.exclude-extensions += (".pl", ".response")' >"$work/fcgi/cgi-extra.conf"
  source "$top/tests/e2e/lib/ports.sh"
  local entries=no
  nm -D --defined-only "$addon/libVOQServ.so" 2>/dev/null | grep -qw voqserv_request_end && entries=yes
  {
    echo "cpus $fcgi_cpus"
    echo "wrk_cpus $wrk_cpus"
    echo "workers $workers"
    echo "request_entries $entries"
    echo "seconds $seconds"
    echo "rounds $fcgi_rounds"
    echo "clock_ticks $(getconf CLK_TCK)"
    echo "php $(php-fpm8.2 -v | head -n 1)"
    echo "opcache $(php-fpm8.2 -m | grep -qx 'Zend OPcache' && echo yes || echo no)"
  } >"$work/fcgi/setup.txt"

  # Everything started from here on runs on the servers' processors; wrk is
  # pinned to its own.
  # Global: the trap may run after this function's locals are gone.
  fcgi_mask=$(taskset -pc $$ | sed 's/.*: //')
  taskset -pc "$fcgi_cpus" $$ >/dev/null
  trap 'fcgi_stop_all; taskset -pc "$fcgi_mask" $$ >/dev/null' EXIT

  local config
  for config in lighttpd-cgi nginx-cgi lighttpd-fcgi nginx-fcgi; do
    rm -rf "$work/fcgi/data-$config"
    cp -r "$work/workloads/data-start" "$work/fcgi/data-$config"
  done
  fcgi_cgi lighttpd-cgi lighttpd "$work/fcgi/data-lighttpd-cgi"
  fcgi_cgi nginx-cgi nginx "$work/fcgi/data-nginx-cgi"
  fcgi_pool lighttpd "$work/fcgi/data-lighttpd-fcgi" --workers "$workers"
  fcgi_pool nginx "$work/fcgi/data-nginx-fcgi" --workers "$workers"
  fcgi_fpm lighttpd
  fcgi_fpm nginx
  fcgi_lighttpd lighttpd-fcgi lighttpd "$work/fcgi/data-lighttpd-fcgi" "$workers"
  fcgi_nginx nginx-fcgi nginx "$work/fcgi/data-nginx-fcgi"

  # What is measured: server configuration and program.
  local runs=(lighttpd-cgi:typical-voq.rexx lighttpd-cgi:typical-floor.rexx nginx-cgi:typical-voq.rexx
              lighttpd-fcgi:typical-voq.rexx lighttpd-fcgi:typical-fpm.php lighttpd-fcgi:typical-fast.pl
              nginx-fcgi:typical-voq.rexx nginx-fcgi:typical-fpm.php)
  local run failed=0
  for run in "${runs[@]}"; do fcgi_check "${run%%:*}" "${run#*:}" || failed=1; done
  for config in lighttpd-fcgi nginx-fcgi; do fcgi_same_headers "$config" typical-voq.rexx typical-fpm.php || failed=1; done
  [ "$failed" -eq 0 ] || exit 1

  # What a request costs the workers, on pools that have served only the
  # checks so far: no worker is replaced during these runs.
  : >"$work/fcgi/cost.txt"
  local server
  for server in lighttpd nginx; do
    fcgi_cost "$server-voq" voq "$server-fcgi" typical-voq.rexx "${fcgi_pids[pool-$server]}"
    fcgi_cost "$server-fpm" fpm "$server-fcgi" typical-fpm.php "${fcgi_pids[pool-fpm-$server]}"
  done

  local round c threads name program
  for round in $(seq 1 "$fcgi_rounds"); do
    for c in 1 16; do
      threads=1
      [ "$c" -eq 16 ] && threads=4
      for run in "${runs[@]}"; do
        name=${run%%:*} program=${run#*:}
        timeout $((seconds + 30)) taskset -c "$wrk_cpus" wrk -t "$threads" -c "$c" -d "${seconds}s" --timeout 10s \
          --latency -s "$work/workloads/post.lua" "${fcgi_base[$name]}/$program" \
          >"$work/fcgi/$name.${program%%.*}.c$c.$round.wrk"
        echo "round $round, concurrency $c: $name $program:" \
          "$(sed -n 's/^Requests\/sec: *//p' "$work/fcgi/$name.${program%%.*}.c$c.$round.wrk") requests/s"
      done
    done
  done
  fcgi_stop_all

  # Every hit saved: the counter against the requests each server logged
  # (the checks' own included, and any a client gave up on at the end of a
  # run, whose program ran all the same); read once the pool has ended.
  local served saved
  : >"$work/fcgi/hits.txt"
  for config in lighttpd-cgi nginx-cgi lighttpd-fcgi nginx-fcgi; do
    local log=$dir/$config-access.log
    [ -f "$log" ] || log=$dir/$config/access.log
    served=$(grep -c '"POST /typical-voq.rexx HTTP/1.1" ' "$log" || true)
    saved=$(($(fcgi_package_hits "$work/fcgi/data-$config") - 41))
    echo "$config $served $saved" >>"$work/fcgi/hits.txt"
    echo "hits: $config served $served, the counter kept $saved"
  done
  served=$(grep -c '"POST /typical-fast.pl HTTP/1.1" ' "$dir/lighttpd-fcgi-access.log" || true)
  saved=$(($(cat "$work/fcgi/data-lighttpd-fcgi/hits.perl") - 41))
  echo "lighttpd-fcgi-fast $served $saved" >>"$work/fcgi/hits.txt"
  echo "hits: CGI::Fast served $served, its counter kept $saved"
  for config in lighttpd-fcgi nginx-fcgi; do
    served=$(grep -c '"POST /typical-fpm.php HTTP/1.1" ' "$dir/$config-access.log" || true)
    saved=$(($(cat "$work/fcgi/data-$config/hits.php") - 41))
    echo "$config-fpm $served $saved" >>"$work/fcgi/hits.txt"
    echo "hits: PHP-FPM behind ${config%-fcgi} served $served, its counter kept $saved"
  done

  # One worker's resident memory: a pool of one worker that is not
  # recycled, behind lighttpd, read after a warm-up and after the long run.
  # wrk stops itself after its count of responses; its time is bounded.
  rm -rf "$work/fcgi/data-memory"
  cp -r "$work/workloads/data-start" "$work/fcgi/data-memory"
  fcgi_pool memory "$work/fcgi/data-memory" --workers 1 --max-requests $((fcgi_requests * 2))
  fcgi_lighttpd lighttpd-memory memory "$work/fcgi/data-memory" 1
  local worker warm=1000 url=${fcgi_base[lighttpd-memory]}/typical-voq.rexx
  worker=$(pgrep -P "${fcgi_pids[pool-memory]}" | head -n 1)
  fcgi_counted memory-warm "$warm" "$url"
  local rss_warm rss_after
  rss_warm=$(fcgi_rss "$worker")
  fcgi_counted memory-long $((fcgi_requests - warm)) "$url"
  rss_after=$(fcgi_rss "$worker")
  local same=yes
  [ "$(pgrep -P "${fcgi_pids[pool-memory]}" | head -n 1)" = "$worker" ] || same=no
  fcgi_stop_all
  served=$(grep -c '"POST /typical-voq.rexx HTTP/1.1" ' "$dir/lighttpd-memory-access.log" || true)
  saved=$(($(fcgi_package_hits "$work/fcgi/data-memory") - 41))
  echo "lighttpd-memory $served $saved" >>"$work/fcgi/hits.txt"
  {
    echo "warm_requests $warm"
    echo "rss_warm_kb $rss_warm"
    echo "requests $served"
    echo "rss_after_kb $rss_after"
    echo "same_worker $same"
  } >"$work/fcgi/memory.txt"
  echo "memory: worker $worker, VmRSS ${rss_warm} kB after $warm requests, ${rss_after} kB after $served (the same worker: $same)"
  trap - EXIT
  taskset -pc "$fcgi_mask" $$ >/dev/null
  fcgi_leftovers
}
