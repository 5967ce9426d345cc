#!/bin/bash
# The package's maintainer scripts where no systemd runs, in the mount
# namespace tests/package/check.sh makes: a pool started as the guide starts
# one, with --pid-file /run/voqserv/fcgi.pid, is restarted by postinst on an
# upgrade (same arguments, same environment, a new process) and stopped by
# prerm on removal.
#
#   scripts_check.sh SCRATCH BUILD_DIR    (SCRATCH holds control/ and voqserv-fcgi)
set -euo pipefail
scratch=$1 build=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
mount -o remount,bind,ro /
mount -t tmpfs tmpfs /run
# The checkout may itself lie below /tmp (a clone there), which the empty
# /tmp below hides: the scripts, the pool and the package go to /run first.
mkdir -p /run/voq-check/addons
cp -a "$scratch/." /run/voq-check/
cp -L "$build/libVOQServ.so" /run/voq-check/addons/
scratch=/run/voq-check build=/run/voq-check/addons
mount -t tmpfs tmpfs /tmp
pid_file=/run/voqserv/fcgi.pid
mkdir -p /run/voqserv
pool_of() { cat "$pid_file" 2>/dev/null || true; }
alive() { [ -n "$1" ] && [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"; }

(cd / && setsid env -i PATH=/usr/bin:/bin REGINA_ADDON_DIR="$build" VOQ_DRIVE=/run/voqserv \
  "$scratch/voqserv-fcgi" --socket /run/voqserv/pool.sock --pid-file "$pid_file" --workers 1 \
  --allow-root </dev/null >/dev/null 2>>/run/pool.log &)
for _ in $(seq 1 50); do [ -s "$pid_file" ] && break; sleep 0.1; done
first=$(pool_of)
alive "$first" || { echo "the pool did not start:"; cat /run/pool.log; exit 1; }
# An upgrade without systemd: postinst configure OLD_VERSION.
sh "$scratch/control/postinst" configure 0.9.0
second=$(pool_of)
alive "$second" && [ "$second" != "$first" ] && ! alive "$first" ||
  fail "postinst on upgrade: the pool $first was not replaced by a new one (now '$second')"
[ "$(tr '\0' ' ' </proc/"$second"/cmdline 2>/dev/null)" = \
  "$scratch/voqserv-fcgi --socket /run/voqserv/pool.sock --pid-file $pid_file --workers 1 --allow-root " ] ||
  fail "postinst on upgrade: the new pool has other arguments: $(tr '\0' ' ' </proc/"$second"/cmdline)"
tr '\0' '\n' </proc/"$second"/environ 2>/dev/null | grep -qx VOQ_DRIVE=/run/voqserv ||
  fail "postinst on upgrade: the new pool lacks the old one's environment"
[ -S /run/voqserv/pool.sock ] || fail "postinst on upgrade: no socket"
[ "$(grep -c 'notice: listening on' /run/pool.log)" -eq 2 ] ||
  fail "postinst on upgrade: the new pool's lines are not appended to the old one's log"
# A first install and a reconfigure leave the pool alone.
sh "$scratch/control/postinst" configure ""
[ "$(pool_of)" = "$second" ] || fail "postinst on a first install touched the pool"
sh "$scratch/control/prerm" upgrade 1.0.0
alive "$second" || fail "prerm upgrade stopped the pool"
# Removal: prerm remove stops it; nothing is left.
sh "$scratch/control/prerm" remove
alive "$second" && fail "prerm remove left the pool $second running"
[ ! -e "$pid_file" ] && [ ! -e /run/voqserv/pool.sock ] ||
  fail "prerm remove: the pool's pid file or socket is left"
sh "$scratch/control/postrm" remove
# A pid file naming another program is not the pool's: nothing is stopped.
sleep 30 & other=$!
echo "$other" >"$pid_file"
sh "$scratch/control/prerm" remove
alive "$other" || fail "prerm remove stopped a process that is not a pool"
kill "$other"
[ "$failures" -eq 0 ] || { cat /run/pool.log; exit 1; }
