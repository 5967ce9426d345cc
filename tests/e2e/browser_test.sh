#!/bin/bash
# End to end in a real browser: Debian's chromium, driven by playwright-core,
# against a web server (lighttpd unless SERVER names another) serving the
# example site. Screenshots go to OUTPUT_DIR.
#
#   browser_test.sh LIBRARY_DIR OUTPUT_DIR [SERVER]
set -uo pipefail
libdir=$(cd "$1" && pwd)
output=$2
site_server=${3:-lighttpd}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/voq-browser.XXXXXX)
source "$here/lib/server.sh"
trap 'stop_site; rm -rf "$work"' EXIT

# playwright-core as package.json names it, installed once: the tests run
# side by side, and an npm ci empties node_modules while it installs, so
# one at a time checks and installs (a lock on package.json).
wanted=$(sed -n 's/.*"playwright-core": "\(.*\)".*/\1/p' "$here/package.json")
exec 9<"$here/package.json"
flock 9
have=$(sed -n 's/^  "version": "\(.*\)",$/\1/p' "$here/node_modules/playwright-core/package.json" 2>/dev/null)
if [ "$have" != "$wanted" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) || { echo "npm ci failed"; exit 1; }
fi
flock -u 9
exec 9<&-
start_site "$work" "$libdir" || exit 1
echo "# $site_server at $base"
node "$here/browser.mjs" "$base" "$output"
