#!/bin/sh
# The folders' include rule: platform/ (the host) and frame/ at the bottom,
# the logic above them, rexx/ (the interpreter binding) on top, and the
# persistent host program, fcgi/, above the binding: it may use rexx/ and
# platform/, and nothing includes it. An include that runs back up (the
# interpreter's declarations outside the binding among them) fails here
# rather than in a review.
set -eu
top=$1
status=0
check() {  # FOLDER PATTERN WHAT
  found=$(grep -rlE "#include \"($2)" "$top/$1" --include='*.h' --include='*.cpp' || true)
  if [ -n "$found" ]; then echo "$1/ includes $3:"; echo "$found"; status=1; fi
}
check platform '(frame|input|output|state|headers|rexx|fcgi)/' 'a folder above it'
check frame '(input|output|state|headers|rexx|fcgi)/' 'a folder above it'
for logic in input output state headers; do check "$logic" '(rexx|fcgi)/' 'the interpreter binding or the host program'; done
check rexx fcgi/ 'the host program above it'
check fcgi '(frame|input|output|state|headers)/' 'the package logic, which it reaches only through the interpreter'
[ $status -eq 0 ] && echo "includes run downwards"
exit $status
