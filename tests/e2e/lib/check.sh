# Sourced by the end-to-end tests: their checks, counted in $failures.
#   pass LABEL / fail LABEL     one "ok" or "not ok" line
#   expect LABEL PATTERN FILE   FILE holds a line matching the extended regex
#   refuse LABEL PATTERN FILE   FILE holds none, whatever the case of its letters
#   fetch NAME CURL_ARGS...     headers to $work/NAME.h, body to $work/NAME.b,
#                               within $fetch_seconds (default 20)
#   show FILE [LINES]           the file's first lines, as comments
failures=0
pass() { echo "ok - $1"; }
fail() { echo "not ok - $1"; failures=$((failures + 1)); }
show() { sed 's/\r$//; s/^/#   /' "$1" | head -"${2:-20}"; }
expect() { if grep -Eq -- "$2" "$3"; then pass "$1"; else fail "$1 (no /$2/ in $(basename "$3"))"; show "$3" 40; fi; }
refuse() { if grep -Eqi -- "$2" "$3"; then fail "$1 (found /$2/ in $(basename "$3"))"; show "$3" 40; else pass "$1"; fi; }
fetch() { local name=$1; shift; curl -s -D "$work/$name.h" -o "$work/$name.b" --max-time "${fetch_seconds:-20}" "$@"; }
