#!/bin/bash
# The server sections of docs/deploy.md, run as an administrator runs them on
# Debian: a private copy of the distribution's own configuration directory
# (/etc/lighttpd, /etc/apache2, /etc/nginx), the guide's files written where
# its blocks say, its commands run against the copy (the enable and disable
# commands and the checks, with sudo and systemctl left out), then the
# server in the foreground on that configuration, asked for the example site
# and stopped by its process id. Only the port (a free one, on 127.0.0.1)
# and the paths, moved into a private directory, differ from the guide.
# Each block the test runs is marked in the guide by a line
#   <!-- guide: NAME [PATH] -->
# before it; PATH is where the block's file goes.
#
#   guide_test.sh SERVER LIBRARY_DIR [MODE]
#     SERVER: lighttpd, apache, nginx (with fcgiwrap under spawn-fcgi) or busybox
#     MODE:   cgi (the default), fcgi (the voqserv-fcgi pool beside the server),
#             or, for lighttpd, fcgi-spawn (lighttpd starts the pool itself)
# Must run as root, as the guide's commands do.
set -uo pipefail
server=$1
libdir=$(cd "$2" && pwd)
mode=${3:-cgi}
top=$(cd "$(dirname "$0")/../.." && pwd)
guide=$top/docs/deploy.md
source "$top/tests/e2e/lib/ports.sh"
if [ "$(id -u)" -ne 0 ]; then echo "skipped: the guide's commands run as root"; exit 77; fi

work=$(mktemp -d /tmp/voq-guide.XXXXXX)
chmod 0755 "$work"
# None of these names holds a path of the guide, so no substitution below
# can apply twice.
conf=$work/conf docroot=$work/htdocs data=$work/data run=$work/r
mkdir -p "$conf" "$run"
pids=() groups=()
cleanup() {
  local g
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  [ ${#pids[@]} -gt 0 ] && { kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
ok() { echo "ok - $1"; }
bad() { echo "not ok - $1"; failures=$((failures + 1)); }
check() { if eval "$2"; then ok "$1"; else bad "$1"; fi; }  # check LABEL CONDITION

# Every marked block belongs to a run of this test: a block added to the
# guide without one fails here.
known="program-hello.rexx program-hello.html lighttpd-cgi-conf lighttpd-cgi-steps apache-cgi-site
apache-cgi-steps nginx-cgi-site nginx-cgi-steps fcgiwrap-start fcgiwrap-stop busybox-cgi pool-start
lighttpd-fcgi-conf lighttpd-fcgi-spawn-conf nginx-fcgi-site apache-fcgi-site apache-fcgi-steps
store-redis-conf store-redis-acl store-password-file store-balancer-conf"
# (The store-* blocks of "Several hosts, one store" are run by hosts_test.sh.)
marked=$(sed -n 's/^<!-- guide: \([^ ]*\)\( [^ ]*\)\{0,1\} -->$/\1/p' "$guide" | sort)
check "the guide's marked blocks are the ones this test runs" '[ "$marked" = "$(echo $known | tr " " "\n" | sort)" ]'

# The block marked NAME, as written.
block() {
  awk -v name="$1" '
    index($0, "<!-- guide: " name " ") == 1 { found = 1; next }
    found && /^```/ && !inside { inside = 1; next }
    inside && /^```$/ { exit }
    inside' "$guide"
}
# Where the block marked NAME goes.
block_path() { sed -n "s|^<!-- guide: $1 \\([^ ]*\\) -->\$|\\1|p" "$guide"; }

# The guide's paths moved into the work directory, its port made ours. The
# programs find the package in LIBRARY_DIR, which the guide leaves to the
# installed add-on directory: it is added wherever VOQ_DRIVE is set.
private() {
  sed -e "s|/srv/www|$docroot|g; s|/var/lib/voqserv|$data|g" \
      -e "s|/etc/lighttpd|$conf/lighttpd|g; s|/etc/apache2|$conf/apache2|g; s|/etc/nginx|$conf/nginx|g" \
      -e "s|/etc/httpd-voqserv.conf|$run/httpd-voqserv.conf|g; s|/run/|$run/|g" \
      -e "s|/usr/bin/voqserv-fcgi|$libdir/voqserv-fcgi|g" \
      -e "s|\\*:80>|*:$port>|; s|^\\( *\\)listen 80;|\\1listen 127.0.0.1:$port;|; s|127\\.0\\.0\\.1:8080|127.0.0.1:$port|" \
      -e "s|(\"VOQ_DRIVE\" => \"\\([^\"]*\\)\"|(\"VOQ_DRIVE\" => \"\\1\", \"REGINA_ADDON_DIR\" => \"$libdir\"|" \
      -e "s|^\\( *\\)SetEnv VOQ_DRIVE \\(.*\\)|&\\n\\1SetEnv REGINA_ADDON_DIR $libdir|" \
      -e "s|^\\( *\\)fastcgi_param VOQ_DRIVE \\(.*\\)|&\\n\\1fastcgi_param REGINA_ADDON_DIR $libdir;|" \
      -e "s|env VOQ_|env REGINA_ADDON_DIR=$libdir VOQ_|"
}
# Writes the file of the block marked NAME where the guide puts it.
write_file() {
  local path
  path=$(block_path "$1" | private)
  mkdir -p "$(dirname "$path")"
  block "$1" | private >"$path"
  echo "# $1 -> ${path#"$work"/}:"; sed 's/^/#   /' "$path"
}
# Runs the commands of the block marked NAME against the private copy:
# sudo as the program it names (the test is root), systemctl as nothing (the server is
# started below), lighty-enable-mod and nginx pointed at the copy, and the
# Apache tools by APACHE_CONFDIR, which they read.
steps() {
  local script
  script=$(block "$1" | private)
  echo "# $1:"; sed 's/^/#   /' <<<"$script"
  # One script, which reads what to do from its name.
  sed "s|\"/etc/lighttpd/\"|\"$conf/lighttpd/\"|" /usr/sbin/lighty-enable-mod >"$run/lighty-enable-mod"
  cp "$run/lighty-enable-mod" "$run/lighty-disable-mod"
  chmod +x "$run/lighty-enable-mod" "$run/lighty-disable-mod"
  APACHE_CONFDIR=$conf/apache2 PATH=$libdir:$PATH bash -c '
    set -e
    [ -z "${STEPS_PATH:-}" ] || PATH=$STEPS_PATH
    # As sudo runs a program: a shell builtin of the same name is not it.
    sudo() { if [ "$(type -t "$1")" = function ]; then "$@"; else env "$@"; fi; }
    systemctl() { :; }
    lighty-enable-mod() { '"$run"'/lighty-enable-mod "$@"; }
    lighty-disable-mod() { '"$run"'/lighty-disable-mod "$@"; }
    nginx() { command nginx -p '"$conf"'/nginx/ -c '"$conf"'/nginx/nginx.conf "$@"; }
    '"$script" >"$run/steps.out" 2>&1
  local rc=$?
  sed 's/^/#   > /' "$run/steps.out"
  return $rc
}

# The example site where the guide keeps it, with the guide's own program
# and template beside it, and an executable file whose name only holds
# .rexx, which no server may run.
cp -a "$top/examples/site/htdocs" "$docroot"
block program-hello.rexx >"$docroot/hello.rexx"
block program-hello.html >"$docroot/hello.html"
chmod 0755 "$docroot/hello.rexx"
printf '#!/bin/sh\necho "Content-Type: text/plain"\necho\necho RAN-AS-$((6 * 7))\n' >"$docroot/t.rexx.txt"
chmod 0755 "$docroot/t.rexx.txt"

# The distribution's configuration directory, copied, with its port and the
# paths the server writes (pid, logs, temporary files) made private.
copy_conf() {
  case $server in
    lighttpd)
      cp -a /etc/lighttpd "$conf/lighttpd"
      # www-data's, as Debian's /var/log/lighttpd, /var/cache/lighttpd/uploads
      # and /run/lighttpd are: lighttpd opens them after taking its user.
      mkdir -p "$run/uploads" "$run/lighttpd" "$run/log"
      chown www-data:www-data "$run/lighttpd" "$run/log" "$run/uploads"
      sed -i -e "s|\"/etc/lighttpd/|\"$conf/lighttpd/|" \
        -e "s|^server.errorlog .*|server.errorlog = \"$run/log/error.log\"|" \
        -e "s|^server.pid-file .*|server.pid-file = \"$run/lighttpd.pid\"|" \
        -e "s|^server.upload-dirs .*|server.upload-dirs = ( \"$run/uploads\" )|" \
        -e "s|^server.port .*|server.port = $port|" \
        -e "s|^include_shell \"/usr/share/lighttpd/use-ipv6.pl.*|server.bind = \"127.0.0.1\"|" \
        "$conf/lighttpd/lighttpd.conf"
      # As a fresh install has it, where this machine's is disabled: the CGI
      # run meets Debian's 99-unconfigured enabled, the persistent ones the
      # machine's own state, so the steps run either way.
      if [ "$mode" = cgi ] && [ -e "$conf/lighttpd/conf-available/99-unconfigured.conf" ]; then
        ln -sf ../conf-available/99-unconfigured.conf "$conf/lighttpd/conf-enabled/99-unconfigured.conf"
      fi
      ;;
    apache)
      cp -a /etc/apache2 "$conf/apache2"
      mkdir -p "$run/apache/run" "$run/apache/lock" "$run/apache/log"
      cat >>"$conf/apache2/envvars" <<VARS
export APACHE_PID_FILE=$run/apache/run/apache2.pid APACHE_RUN_DIR=$run/apache/run
export APACHE_LOCK_DIR=$run/apache/lock APACHE_LOG_DIR=$run/apache/log
VARS
      sed -i "s|^Listen 80\$|Listen 127.0.0.1:$port|" "$conf/apache2/ports.conf"
      sed -i "s|\\*:80>|*:$port>|" "$conf/apache2/sites-available/000-default.conf"
      ;;
    nginx)
      cp -a /etc/nginx "$conf/nginx"
      mkdir -p "$run/nginx"
      sed -i -e "s|/etc/nginx/|$conf/nginx/|" -e "s|^pid .*|pid $run/nginx.pid;|" \
        -e "s|/var/log/nginx/|$run/|" "$conf/nginx/nginx.conf"
      sed -i -e "s|listen 80 |listen 127.0.0.1:$port |" -e '/listen \[::\]:80 /d' "$conf/nginx/sites-available/default"
      local t
      for t in client_body proxy fastcgi uwsgi scgi; do echo "${t}_temp_path $run/nginx/$t;"; done \
        >"$conf/nginx/conf.d/private-temp.conf"
      ;;
  esac
}

# Starts the server on the applied configuration, in the foreground.
start_server() {
  case $server in
    lighttpd) lighttpd -D -f "$conf/lighttpd/lighttpd.conf" >>"$run/server.out" 2>&1 & pids+=($!) ;;
    apache)
      (set +u -a; APACHE_CONFDIR=$conf/apache2; . "$conf/apache2/envvars"; exec apache2 -d "$conf/apache2" -f apache2.conf -DFOREGROUND) \
        >>"$run/server.out" 2>&1 &
      pids+=($!) ;;
    nginx) nginx -p "$conf/nginx/" -c "$conf/nginx/nginx.conf" -g 'daemon off;' >>"$run/server.out" 2>&1 & pids+=($!) ;;
    busybox)
      setsid bash -c "sudo() { \"\$@\"; }; $(block busybox-cgi | private)" >>"$run/server.out" 2>&1 &
      pids+=($!); groups+=($!) ;;
  esac
}

# The pool of the persistent sections, by the guide's command.
start_pool() {
  setsid env PATH="$libdir:$PATH" VOQ_FCGI_WORKERS=2 bash -c "sudo() { \"\$@\"; }; $(block pool-start | private)" \
    >>"$run/pool.out" 2>&1 &
  pool_group=$!
  groups+=($!)
  for _ in $(seq 1 50); do [ -S "$run/voqserv/pool.sock" ] && [ -s "$run/voqserv/fcgi.pid" ] && return 0; sleep 0.1; done
  echo "# the pool did not start:"; sed 's/^/#   /' "$run/pool.out"
  return 1
}

configure() {
  copy_conf
  case $server/$mode in
    lighttpd/cgi) write_file lighttpd-cgi-conf && steps lighttpd-cgi-steps ;;
    lighttpd/fcgi) start_pool && write_file lighttpd-fcgi-conf && steps lighttpd-cgi-steps ;;
    lighttpd/fcgi-spawn) install -d "$data/VOQ" -o www-data -g www-data -m 0750 &&
      write_file lighttpd-fcgi-spawn-conf && steps lighttpd-cgi-steps ;;
    apache/cgi) write_file apache-cgi-site && steps apache-cgi-steps ;;
    apache/fcgi) start_pool && write_file apache-fcgi-site && steps apache-fcgi-steps ;;
    nginx/cgi) write_file nginx-cgi-site && steps nginx-cgi-steps && steps fcgiwrap-start ;;
    nginx/fcgi) start_pool && write_file nginx-fcgi-site && steps nginx-cgi-steps ;;
    busybox/cgi) install -d "$data/VOQ" -o www-data -g www-data -m 0750 ;;
    *) echo "usage: $0 lighttpd|apache|nginx|busybox LIBRARY_DIR [cgi|fcgi|fcgi-spawn]" >&2; exit 2 ;;
  esac
}

# A free port, another when the server loses the first to someone else.
for attempt in 1 2 3 4 5; do
  pick_free_port
  base=http://127.0.0.1:$port
  rm -rf "$conf" "$data" && mkdir -p "$conf"
  configure || { bad "the guide's steps ran"; exit 1; }
  start_server
  up=0
  for _ in $(seq 1 50); do
    if curl -s -o /dev/null --max-time 1 "$base/style.css"; then came_up "${pids[@]}" && up=1; break; fi
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || break 2; done
    sleep 0.1
  done
  [ "$up" -eq 1 ] && break
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null
  [ -f "$run/fcgiwrap.pid" ] && kill -TERM -- "-$(cat "$run/fcgiwrap.pid")" 2>/dev/null
  pids=() groups=()
  sed 's/^/# server: /' "$run/server.out" 2>/dev/null | tail -5
done
[ "$up" -eq 1 ] && ok "the server runs on the guide's configuration" ||
  { bad "the server runs on the guide's configuration"; exit 1; }
echo "# $server ($mode) on $base"

code() { curl -s -o "$run/body" -w '%{http_code}' --max-time 20 "$@"; }
status() {  # status LABEL PATH CODE [CURL ARGS...]
  local label=$1 path=$2 want=$3 got; shift 3
  got=$(code "$@" "$base/$path")
  [ "$got" = "$want" ] && ok "$label ($want)" || bad "$label: $got, not $want"
}
index=index.rexx
[ "$server" = busybox ] || index=
status 'the form page' "$index" 200
check "  is the example site's, not the distribution's default page" 'grep -q "visited <strong id=\"visits\">[0-9]" "$run/body"'
status "the guide's own program" 'hello.rexx?name=Ann' 200
check '  greets the name' 'grep -q "Hello, Ann!" "$run/body"'
status 'a GET' 'show.rexx?name=Ann' 200
status 'a page that is not there' missing.rexx 404
status 'a program that is not there' nope.rexx 404
status 'a redirect' redirect.rexx 302
status 'a page by name' 'page.rexx?name=help.html' 200
status 'a static file' style.css 200
code "$base/t.rexx.txt" >/dev/null
check 'an executable t.rexx.txt is not run' '! grep -q RAN-AS-42 "$run/body"'
# The example site's upload of a 1 MB file: nginx's own bound is 1 MB, and
# the guide's client_max_body_size lets it through.
head -c 1048576 /dev/urandom >"$work/photo.bin"
status 'a 1 MB upload' upload.rexx 200 -F title=photo -F "upfile=@$work/photo.bin"
check '  arrives whole' 'grep -q "<td id=\"got-size\">1048576</td>" "$run/body"'
check 'the counters file is kept in VOQ_DRIVE' '[ -f "$data/VOQ/COUNTERS" ]'

# A restart of the server (and of the pool, in persistent mode), as after an
# upgrade or a reboot: the count goes on from where it was.
visits() { sed -n 's/.*visited <strong id="visits">\([0-9]*\)<.*/\1/p' "$run/body"; }
code "$base/$index" >/dev/null
before=$(visits)
stop_server() {
  local g
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  kill "${pids[@]}" 2>/dev/null
  wait "${pids[@]}" "${groups[@]}" 2>/dev/null
  pids=() groups=()
}
stop_server
[ "$mode" = fcgi ] && start_pool
start_server
up=0
for _ in $(seq 1 50); do
  curl -s -o /dev/null --max-time 1 "$base/style.css" && { up=1; break; }
  sleep 0.1
done
check 'the server starts again on the same configuration' '[ "$up" -eq 1 ]'
code "$base/$index" >/dev/null
check "  and the count goes on after the restart ($before, then $(visits))" \
  '[ -n "$before" ] && [ "$(visits)" = "$((before + 1))" ]'

case $server in
  lighttpd)
    lighttpd -tt -f "$conf/lighttpd/lighttpd.conf" >"$run/tt.out" 2>&1
    tt=$?
    check 'lighttpd -tt takes the configuration' '[ $tt -eq 0 ]'
    check '  and finds no variable set twice' '! grep -q Duplicate "$run/tt.out" "$run/steps.out"'
    # Debian's url-ctrls-reject: a line end in the URL is a bare 400, the
    # same text in a POST body reaches the program.
    status 'a line end sent by GET (url-ctrls-reject)' 'show.rexx?comment=one%0D%0Atwo' 400
    status 'the same sent by POST' show.rexx 200 --data 'comment=one%0D%0Atwo'
    ;;
  apache)
    check "000-default is disabled, the site enabled" \
      '[ ! -e "$conf/apache2/sites-enabled/000-default.conf" ] && [ -e "$conf/apache2/sites-enabled/voqserv.conf" ]'
    ;;
  nginx)
    check "Debian's default site is gone, the site linked" \
      '[ ! -e "$conf/nginx/sites-enabled/default" ] && [ -L "$conf/nginx/sites-enabled/voqserv" ]'
    if [ "$mode" = cgi ]; then
      leader=$(cat "$run/fcgiwrap.pid")
      alive() { ps -e -o pgid=,stat= | awk -v g="$leader" '$1 == g && $2 !~ /^Z/' | wc -l; }
      check "fcgiwrap runs as www-data with its four children" \
        '[ "$(ps -o user= -p "$leader")" = www-data ] && [ "$(alive)" -eq 5 ]'
      check "  on a socket www-data owns" '[ "$(stat -c %U:%G "$run/fcgiwrap.socket")" = www-data:www-data ]'
      # The stop as a minimal Debian runs it: a PATH without procps, whose
      # /bin/kill it lacks.
      mkdir -p "$run/bare"
      for tool in bash sh env cat rm; do ln -sf "$(command -v "$tool")" "$run/bare/$tool"; done
      STEPS_PATH=$run/bare steps fcgiwrap-stop
      stopped=$?
      check "the guide's stop runs without procps" '[ $stopped -eq 0 ]'
      for _ in $(seq 1 20); do [ "$(alive)" -eq 0 ] && break; sleep 0.1; done
      check "  and leaves no fcgiwrap process" '[ "$(alive)" -eq 0 ]'
      check "  nor its pid file" '[ ! -e "$run/fcgiwrap.pid" ]'
      # A stop that ends nothing (no such group: the id of a process gone,
      # which leads no group) fails, and keeps the pid file for a look.
      sh -c 'exit 0' &
      gone=$!
      wait "$gone"
      echo "$gone" >"$run/fcgiwrap.pid"
      STEPS_PATH=$run/bare steps fcgiwrap-stop
      stopped=$?
      check "a stop that ends nothing fails and keeps the pid file" '[ $stopped -ne 0 ] && [ -e "$run/fcgiwrap.pid" ]'
    fi
    ;;
esac
if [ "$mode" = fcgi ]; then
  kill -TERM -- "-$pool_group"
  for _ in $(seq 1 50); do [ -S "$run/voqserv/pool.sock" ] || [ -e "$run/voqserv/fcgi.pid" ] || break; sleep 0.1; done
  check 'the pool stops on SIGTERM, its socket gone' '[ ! -S "$run/voqserv/pool.sock" ]'
  check '  and its pid file' '[ ! -e "$run/voqserv/fcgi.pid" ]'
fi
[ "$failures" -eq 0 ] || { sed 's/^/# server: /' "$run/server.out" "$run/pool.out" 2>/dev/null | tail -5;
  find "$run" -name error.log -exec tail -5 {} \; | sed 's/^/# error log: /'; }
exit $((failures != 0))
