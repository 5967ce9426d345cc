#!/bin/sh
# Compares the library's dynamic symbols with the export list.
set -eu
library=$1
list=$2
expected=$(awk '/^[0-9]/ { print $2 }' "$list" | sort)
actual=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from $list"
  diff -u "$(printf '%s\n' "$expected" > /tmp/voq-exp.$$; echo /tmp/voq-exp.$$)" \
          "$(printf '%s\n' "$actual" > /tmp/voq-act.$$; echo /tmp/voq-act.$$)" || true
  rm -f /tmp/voq-exp.$$ /tmp/voq-act.$$
  exit 1
fi
# No C++ runtime library of its own to relocate at every load.
if readelf -d "$library" | grep -q 'NEEDED.*libstdc++'; then
  echo "the library depends on libstdc++.so"; exit 1
fi
echo "exports match: $(echo "$actual" | wc -l) names"
