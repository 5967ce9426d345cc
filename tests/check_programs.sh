#!/bin/bash
# Every REXX program that the docs and the examples show begins with
# "options NOEXT_COMMANDS_AS_FUNCS": without it Regina runs a call of a name
# it cannot find as a shell command, argument and all, so a slip in a
# function's name, or a routine the program never defines, runs whatever the
# request put into the argument. A program is a .rexx file of examples/ or
# of the end-to-end payloads, or a rexx block of the docs that loads the
# package; its first instruction, after a "#!" line and comments, must be
# the option.
#
#   check_programs.sh TOP
set -u
top=$1
status=0
first_instruction() {  # the first line that is neither "#!", blank nor a comment
  awk 'NR == 1 && /^#!/ { next }
       incomment { if (index($0, "*/")) incomment = 0; next }
       /^[ \t]*$/ { next }
       /^[ \t]*\/\*/ { if (!index($0, "*/")) incomment = 1; next }
       { print; exit }'
}
check() {  # WHAT < PROGRAM
  local first
  first=$(first_instruction | sed 's|/\*.*\*/||; s/[ \t]*$//')
  if [ "$first" != "options NOEXT_COMMANDS_AS_FUNCS" ]; then
    echo "$1: begins with [$first]"
    status=1
  fi
}
count=0
for program in "$top"/examples/*/*/*.rexx "$top"/tests/e2e/payloads/*.rexx; do
  check "${program#$top/}" <"$program"
  count=$((count + 1))
done
for doc in "$top"/README.md "$top"/docs/*.md; do
  blocks=$(awk '/^```rexx$/ { n++; inside = 1; next } /^```$/ { inside = 0 } inside { print n "\t" $0 }' "$doc")
  for n in $(printf '%s\n' "$blocks" | cut -f1 | sort -un); do
    block=$(printf '%s\n' "$blocks" | awk -F'\t' -v n="$n" '$1 == n { sub(/^[0-9]+\t/, ""); print }')
    printf '%s\n' "$block" | grep -q RxFuncAdd || continue
    printf '%s\n' "$block" | check "${doc#$top/}, rexx block $n"
    count=$((count + 1))
  done
done
[ $status -eq 0 ] && echo "$count programs begin with the option"
exit $status
