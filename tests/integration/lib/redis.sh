# Sourced by the tests that keep counters or sessions in Redis: starts
# Debian's redis-server of the tests' own, on a Unix socket in DIR and on a
# free port of 127.0.0.1, and stops it by its pid.
#   voq_redis_start DIR      sets voq_redis_socket, voq_redis_port, voq_redis_pid
#   voq_redis_stop
#   voq_redis_cli ARGS...    redis-cli on the socket
#   voq_redis_url unix|tcp   the VOQ_STORE for either
# voq_redis_socket_mode (default 700) is the socket's mode: 777 lets a
# server's workers of another user in. Exits with ctest's skip code when redis-server is not installed
# (tools/install-deps test installs it).
voq_redis_pid=
voq_redis_start() {
  local dir=$1
  command -v redis-server >/dev/null || { echo "skipped: redis-server not installed (tools/install-deps test)"; exit 77; }
  mkdir -p "$dir"
  voq_redis_socket=$dir/redis.sock
  local try
  for try in 1 2 3 4 5; do
    voq_redis_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    redis-server --bind 127.0.0.1 --port "$voq_redis_port" --unixsocket "$voq_redis_socket" --unixsocketperm "${voq_redis_socket_mode:-700}" \
      --dir "$dir" --save '' --appendonly no --daemonize no --logfile "$dir/redis.log" --databases 16 \
      ${VOQ_REDIS_ARGS:-} >/dev/null 2>&1 &
    voq_redis_pid=$!
    local i
    for i in $(seq 1 100); do
      redis-cli -s "$voq_redis_socket" ping >/dev/null 2>&1 && return 0
      kill -0 "$voq_redis_pid" 2>/dev/null || break
      sleep 0.02
    done
    kill "$voq_redis_pid" 2>/dev/null; wait "$voq_redis_pid" 2>/dev/null
  done
  echo "redis-server did not start:"; cat "$dir/redis.log" 2>/dev/null | tail -5
  exit 1
}
voq_redis_stop() {
  [ -n "$voq_redis_pid" ] || return 0
  kill -CONT "$voq_redis_pid" 2>/dev/null
  kill "$voq_redis_pid" 2>/dev/null
  wait "$voq_redis_pid" 2>/dev/null
  voq_redis_pid=
}
voq_redis_cli() { redis-cli -s "$voq_redis_socket" "$@"; }
voq_redis_url() {
  case $1 in
    unix) echo "redis+unix://$voq_redis_socket" ;;
    tcp) echo "redis://127.0.0.1:$voq_redis_port" ;;
    *) echo file ;;
  esac
}

# The store a counters test runs over: VOQ_TEST_STORE=file (the default),
# unix (redis+unix://) or tcp (redis://127.0.0.1). voq_store_setup DIR starts
# Redis in DIR for the last two and exports VOQ_STORE and VOQ_SITE=tests to
# every program the test runs.
voq_test_store=${VOQ_TEST_STORE:-file}
voq_store_setup() {
  [ "$voq_test_store" = file ] && return 0
  voq_redis_start "$1/redis"
  export VOQ_STORE VOQ_SITE=tests
  VOQ_STORE=$(voq_redis_url "$voq_test_store")
}
voq_in_store() { [ "$voq_test_store" != file ]; }
# The site's counters as the store holds them: NAME=TOTAL lines, sorted.
voq_store_counters() {
  redis-cli -s "$voq_redis_socket" hgetall 'voq:{tests}:counters' | paste -d= - - | sort
}
