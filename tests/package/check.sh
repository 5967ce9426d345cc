#!/bin/bash
# Builds the Debian package in a configured build tree and checks what an
# administrator gets: the files where the interpreters, systemd and man look
# for them, the dependency on Regina's library, lintian's verdict (nothing
# beyond the package's own overrides) and the units as systemd reads them.
#
#   tests/package/check.sh BUILD_DIR
#
# A part whose tool is missing is reported as skipped, with the reason.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skip() { echo "skipped: $*"; }

if [ ! -x "$build/voqserv-fcgi" ]; then
  skip "the package: voqserv-fcgi is not built (it needs libregina3-dev)"
  exit 0
fi
command -v dpkg-deb >/dev/null || { skip "the package: no dpkg-deb"; exit 0; }
command -v dpkg-shlibdeps >/dev/null || { skip "the package: no dpkg-shlibdeps (dpkg-dev)"; exit 0; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$build/voqserv_${version}_${arch}.deb
rm -f "$deb"
cmake --build "$build" --target package >"$build/package.log" 2>&1 ||
  { cat "$build/package.log" >&2; fail "the package target failed"; exit 1; }
[ -f "$deb" ] || { fail "no $deb"; exit 1; }
echo "built $(basename "$deb")"

# Contents: every expected path, and nothing outside what a package may own.
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||')
doc=/usr/share/doc/voqserv
expected=(
  "/usr/lib/$multiarch/regina-rexx/3.6/libVOQServ.so"
  "/usr/lib/$multiarch/regina-rexx/3.6/libvoqserv.so"
  /usr/bin/voqserv-fcgi
  /lib/systemd/system/voqserv-fcgi.service
  /lib/systemd/system/voqserv-fcgi.socket
  /usr/bin/voqserv-sweep
  /lib/systemd/system/voqserv-sweep.service
  /lib/systemd/system/voqserv-sweep.timer
  /usr/share/man/man1/voqserv-sweep.1.gz
  /usr/include/voqserv/host.h
  $doc/copyright $doc/changelog.gz $doc/README.md
  $doc/docs/reference.md $doc/docs/fcgi.md $doc/docs/deploy.md
  $doc/examples/site/htdocs/index.rexx
  /usr/share/man/man1/voqserv-fcgi.1.gz
  /usr/share/lintian/overrides/voqserv
)
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
stray=$(grep -vE '^(/usr(/.*)?|/lib|/lib/systemd|/lib/systemd/system(/.*)?|/)$' <<<"$contents" || true)
[ -z "$stray" ] || fail "the package holds paths outside /usr and /lib/systemd/system: $stray"
grep -q '/data\(/\|$\)' <<<"$contents" && fail "the package holds a site's data directory"
# The library once, in Regina's add-on directory: ooRexx, no Debian package,
# finds it by its own lib/ or LD_LIBRARY_PATH.
copies=$(grep -ciE '/libvoqserv\.so$' <<<"$contents" || true)
[ "$copies" -eq 2 ] || fail "the library is not in Regina's add-on directory alone: $(grep -iE '/libvoqserv\.so$' <<<"$contents" | tr '\n' ' ')"
dpkg-deb -c "$deb" | awk '$6 ~ /\.rexx$/ && $1 !~ /^-rwxr-xr-x/ { bad = bad " " $6 } END { exit bad != "" }' ||
  fail "an example program has lost its execute bit"

# The licence: the copyright file in Debian's machine-readable form, MIT
# (Expat) for every file, and the C++ runtime linked into the library under
# its own.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/voqserv/copyright)
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' <<<"$copyright" &&
  grep -qx 'Files: \*' <<<"$copyright" && grep -qx 'License: Expat' <<<"$copyright" &&
  grep -qx 'License: Expat and GPL-3+ with GCC-exception-3.1' <<<"$copyright" &&
  grep -q 'GCC RUNTIME LIBRARY EXCEPTION' <<<"$copyright" ||
  fail "the copyright file does not give the MIT (Expat) licence for * and the C++ runtime's beside it"
grep -qi 'all rights reserved' <<<"$copyright" && fail "the copyright file still reserves every right"

# Metadata: Regina's library named outright, beside what shlibdeps found.
depends=$(dpkg-deb -f "$deb" Depends)
grep -qE '(^|, )libregina3( |,|$)' <<<"$depends" || fail "Depends lacks libregina3: $depends"
grep -qE '(^|, )libnettle8( |,|$)' <<<"$depends" || fail "Depends lacks libnettle8 (VOQSession's SHA-256): $depends"
grep -q 'libfcgi' <<<"$depends" && fail "Depends names libfcgi, which voqserv-fcgi no longer links: $depends"
[ "$(dpkg-deb -f "$deb" Package)" = voqserv ] || fail "the package is not named voqserv"
echo "Depends: $depends"

if command -v lintian >/dev/null; then
  # Run as root it says so on standard error; any tag at all is a failure.
  tags=$(lintian --display-info --pedantic "$deb" 2>/dev/null || true)
  if [ -n "$tags" ]; then fail "lintian:"$'\n'"$tags"; else echo "lintian: no tags"; fi
else
  skip "lintian: not installed (tools/install-deps test installs it)"
fi

if command -v systemd-analyze >/dev/null; then
  # The units name the installed program; here it is the one in the
  # package, unpacked, and man finds the package's manual page.
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  dpkg-deb -x "$deb" "$root/tree"
  units=$root/tree/lib/systemd/system
  # Each file a unit's Documentation= names is in the package.
  for page in $(sed -n 's/^Documentation=//p' "$units"/voqserv-fcgi.* | tr ' ' '\n' | sed -n 's|^file:||p'); do
    grep -qxF "$page" <<<"$contents" || fail "a unit's Documentation= names $page, which the package lacks"
  done
  grep -qx 'UMask=0027' "$units/voqserv-fcgi.service" && grep -qx 'StateDirectoryMode=0750' "$units/voqserv-fcgi.service" ||
    fail "the service no longer keeps the data it makes from other users (UMask=0027, StateDirectoryMode=0750)"
  grep -qx 'StandardInput=socket' "$units/voqserv-fcgi.service" &&
    grep -qx 'User=www-data' "$units/voqserv-fcgi.service" &&
    grep -qx 'ListenStream=/run/voqserv/fcgi.sock' "$units/voqserv-fcgi.socket" ||
    fail "the units no longer hand the pool its socket on descriptor 0 as www-data"
  mkdir "$root/units"
  sed "s|=/usr/bin/voqserv-fcgi|=$root/tree/usr/bin/voqserv-fcgi|" "$units/voqserv-fcgi.service" \
    >"$root/units/voqserv-fcgi.service"
  cp "$units/voqserv-fcgi.socket" "$root/units/"
  sed "s|=/usr/bin/voqserv-sweep|=$root/tree/usr/bin/voqserv-sweep|" "$units/voqserv-sweep.service" \
    >"$root/units/voqserv-sweep.service"
  cp "$units/voqserv-sweep.timer" "$root/units/"
  if out=$(MANPATH=$root/tree/usr/share/man systemd-analyze verify \
      "$root/units/voqserv-fcgi.socket" "$root/units/voqserv-fcgi.service" \
      "$root/units/voqserv-sweep.timer" "$root/units/voqserv-sweep.service" 2>&1); then
    echo "systemd-analyze verify: passed"
  else
    fail "systemd-analyze verify:"$'\n'"$out"
  fi
else
  skip "systemd-analyze verify: no systemd-analyze (package systemd)"
fi

# Where no systemd runs, the maintainer scripts stop the pool named by
# /run/voqserv/fcgi.pid on removal and start it again on upgrade. They run
# here as dpkg runs them, in a mount namespace of their own with / read-only
# and /run and /tmp empty, so that they touch nothing of this machine's.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
  scripts=$(mktemp -d "$build/scripts.XXXXXX")
  dpkg-deb -e "$deb" "$scripts/control"
  cp "$build/voqserv-fcgi" "$scripts/"
  if out=$(unshare -m "$(dirname "$0")/scripts_check.sh" "$scripts" "$build" 2>&1); then
    echo "the maintainer scripts without systemd: passed"
  else
    fail "the maintainer scripts without systemd:"$'\n'"$out"
  fi
  rm -rf "$scripts"
else
  skip "the maintainer scripts without systemd: they need root and unshare -m"
fi

[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "the package: passed"
