# Sourced by the end-to-end tests that start servers of their own.
#   pick_free_port    sets $port to a random high port that nothing answers
#                     on: on a port another test's server holds, a check that
#                     the page answers would pass for a server that never
#                     started
#   came_up PID...    after the first answer: true while every PID still runs
#                     (one that lost the port to another server at the same
#                     moment ends at once)
pick_free_port() {
  while :; do
    port=$((20000 + RANDOM % 40000))
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" || return 0
  done
}

came_up() {
  sleep 0.2
  local pid
  for pid in "$@"; do kill -0 "$pid" 2>/dev/null || return 1; done
}
