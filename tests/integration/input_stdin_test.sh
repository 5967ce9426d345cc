#!/bin/bash
# VOQParse reads the body's first line, drops the rest of the body announced,
# and leaves what follows the announced body for the program's own reads,
# whether standard input is a file, a pipe or a socket.
# Runs under ooRexx too: there the stream is unbuffered and the package
# reads the line in blocks.
#   input_stdin_test.sh LIBRARY_DIR
set -u
source "$(dirname "$0")/lib/env.sh"
voq_require_interpreter
libdir=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/voq-stdin.XXXXXX)
trap 'rm -rf "$scratch"; voq_stop_daemon' EXIT
cd "$scratch"
failed=0

cat >rest.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
rc = VOQParse('-K')
say rc voq.0 c2x(voq.1)
say 'rest:' linein()
REXX
# Two short lines, and a long first line that a pipe may hand over in parts.
printf 'a=1\nb=2\n' >short
{ printf 'a='; head -c 4000 /dev/zero | tr '\0' 'x'; printf '\nrest=1\n'; } >long

check() {  # LABEL EXPECTED OUTPUT
  if [ "$3" = "$2" ]; then echo "ok - $1"; else echo "not ok - $1: got [$3] expected [$2]"; failed=1; fi
}
run() {  # BODY LENGTH HOW
  case $3 in
    file) REQUEST_METHOD=POST CONTENT_LENGTH=$2 voq_regina "$libdir" ./rest.rexx <"$1" 2>&1 ;;
    pipe) cat "$1" | REQUEST_METHOD=POST CONTENT_LENGTH=$2 voq_regina "$libdir" ./rest.rexx 2>&1 ;;
    socket) REQUEST_METHOD=POST CONTENT_LENGTH=$2 python3 -c '
import socket, subprocess, sys
a, b = socket.socketpair()
a.sendall(open(sys.argv[1], "rb").read()); a.shutdown(socket.SHUT_WR)
sys.exit(subprocess.run(sys.argv[2:], stdin=b).returncode)' "$1" bash -c 'source "$0"; voq_regina "$1" ./rest.rexx' \
      "$voq_here/lib/env.sh" "$libdir" 2>&1 ;;
  esac
}
for how in file pipe socket; do
  [ "$how" = socket ] && ! command -v python3 >/dev/null && continue
  check "first line, then the rest ($how)" "$(printf '0 1 413D310A\nrest: b=2')" "$(run short 4 $how)"
  check "the rest of the announced body is dropped ($how)" "$(printf '0 1 413D310A\nrest: ')" "$(run short 8 $how)"
  out=$(run long 4003 $how)
  check "a long first line, then the rest ($how)" "0 1 rest: rest=1" "$(sed -n '1s/ [0-9A-F]*$//p; 2p' <<<"$out" | tr '\n' ' ' | sed 's/ $//')"
done
exit "$failed"
