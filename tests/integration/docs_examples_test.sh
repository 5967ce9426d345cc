#!/bin/bash
# Every whole program that docs/ shows (a ```rexx block that begins with the
# option every program starts with) runs as printed, in the real interpreter
# against the built library, as a CGI program would: exit status 0, no error
# of the interpreter, no marker left unresolved and no field's name written
# where its value belongs ("Location: VOQ.NEXT"). A line
#   <!-- request: VAR=value ... [BODY=text] [FILE=name:text] -->
# before a block gives its request (values without blanks: "\s" in BODY and
# FILE stands for one); without one the
# request is a GET with an empty query string. FILE makes a file of the
# scratch directory, the document root. The deploy guide's blocks are run
# by guide_test.sh.
#
#   docs_examples_test.sh LIBRARY_DIR
set -u
libdir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
source "$here/lib/env.sh"
voq_require_interpreter
work=$(mktemp -d /tmp/voq-docs.XXXXXX)
trap 'rm -rf "$work"; voq_stop_daemon' EXIT
voq_env "$libdir"

failures=0 ran=0
for doc in "$top"/docs/*.md; do
  [ "$(basename "$doc")" = deploy.md ] && continue
  # Each whole program as NAME.rexx, its request as NAME.request.
  awk -v dir="$work" -v base="$(basename "$doc" .md)" '
    /^<!-- request: .* -->$/ { request = substr($0, 15, length($0) - 18); next }
    /^```rexx$/ { inside = 1; n = 0; next }
    /^```$/ && inside {
      inside = 0
      if (n > 0 && lines[1] == "options NOEXT_COMMANDS_AS_FUNCS") {
        name = dir "/" base "-" (++count)
        for (i = 1; i <= n; i++) print lines[i] > (name ".rexx")
        close(name ".rexx")
        print request > (name ".request"); close(name ".request")
      }
      request = ""
      next
    }
    inside { lines[++n] = $0 }
    !/^$/ && !inside { request_kept = 0 }
  ' "$doc"
done

for program in "$work"/*.rexx; do
  name=$(basename "$program" .rexx)
  scratch=$work/$name.d
  mkdir -p "$scratch/VOQ"
  vars=(REQUEST_METHOD=GET QUERY_STRING= SERVER_PROTOCOL=HTTP/1.1 "DOCUMENT_ROOT=$scratch" "VOQ_DRIVE=$scratch")
  body=
  for word in $(cat "$work/$name.request"); do
    case $word in
      BODY=*) body=${word#BODY=}; body=${body//\\s/ }; vars+=("CONTENT_LENGTH=${#body}") ;;
      FILE=*) file=${word#FILE=}; file=${file//\\s/ }; printf '%s\n' "${file#*:}" >"$scratch/${file%%:*}" ;;
      *) vars+=("$word") ;;
    esac
  done
  (cd "$scratch" && printf '%s' "$body" | env "${voq_envs[@]}" "${vars[@]}" "${voq_runner[@]}" "${voq_rexx[@]}" \
    "$program" >"$scratch/out" 2>"$scratch/err")
  status=$?
  ran=$((ran + 1))
  problem=
  [ $status -eq 0 ] || problem="exit status $status"
  grep -q '^Error [0-9]' "$scratch/err" && problem="$problem; $(grep -m1 '^Error' "$scratch/err")"
  grep -q '&lt;&amp;' "$scratch/out" && problem="$problem; a marker left: $(grep -m1 -o '&lt;&amp;[^&]*&gt;' "$scratch/out")"
  grep -qE '(^|[ :=])VOQ(_COOKIE|_QUERY)?\.[A-Z][A-Z0-9]*($|[ "<])' "$scratch/out" &&
    problem="$problem; a field's name for its value: $(grep -m1 -oE 'VOQ(_COOKIE|_QUERY)?\.[A-Z][A-Z0-9]*' "$scratch/out")"
  if [ -n "$problem" ]; then
    echo "not ok - $name: $problem"
    sed 's/^/#   /' "$program" | head -30
    sed 's/^/#   out: /' "$scratch/out" | head -20
    sed 's/^/#   err: /' "$scratch/err" | head -10
    failures=$((failures + 1))
  else
    echo "ok - $name runs as printed"
  fi
done
[ $ran -gt 10 ] || { echo "not ok - only $ran programs found in docs/"; failures=$((failures + 1)); }
exit $((failures != 0))
