#!/bin/sh
# Compares the library's dynamic symbols with the export list: the rows of
# the package's names list (frame/package_names.h) that carry an ordinal.
set -eu
library=$1
list=$2
expected=$( (sed -n 's/^  X([A-Za-z]*, *\([A-Z]*\), *\([0-9]*\),.*/\1 \2/p' "$list" | awk '$2 != 0 { print $1 }'
            sed -n 's/^  H(\([a-z_]*\), *[0-9]*).*/\1/p' "$list") | sort)
if [ "$(echo "$expected" | wc -l)" -lt 2 ]; then
  echo "no export list read from $list"; exit 1
fi
# Each ordinal names one entry point.
ordinals=$( (sed -n 's/^  X([A-Za-z]*, *[A-Z]*, *\([0-9]*\),.*/\1/p' "$list"
            sed -n 's/^  H([a-z_]*, *\([0-9]*\)).*/\1/p' "$list") | awk '$1 != 0' | sort -n)
if [ "$ordinals" != "$(echo "$ordinals" | uniq)" ]; then
  echo "an ordinal is given twice in $list"; exit 1
fi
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
