# Sourced by bench/run: the step "sessions". A small page that opens a
# session and puts one name (bench/programs/session.rexx) beside the same
# page without one (nosession.rexx): under CGI with hyperfine (a first visit,
# which makes the session, and a return visit with its cookie) and with
# callgrind's instruction counts, and in persistent mode behind lighttpd
# with wrk at concurrency 1, each request with the cookie. The summary goes
# to $work/sessions/summary.md, which the report appends.
#
# That a program which never calls VOQSession pays nothing is the
# instructions step's to show: its counts of load.rexx and typical-voq.rexx
# stay within 1% of the release before.

step_sessions() {
  echo "== sessions: a page with a session and one without, pinned to processor $cpu"
  local dir=$work/sessions docroot=$work/sessions/site
  rm -rf "$dir"
  mkdir -p "$docroot" "$dir/data/VOQ"
  cp "$bench/programs/session.rexx" "$bench/programs/nosession.rexx" "$docroot/"
  cp "$site/style.css" "$docroot/"
  local env=(env -i PATH=/usr/bin:/bin REGINA_ADDON_DIR="$addon" VOQ_DRIVE="$dir/data"
    GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=lighttpd REQUEST_METHOD=GET)
  local id
  id=$(cd "$docroot" && "${env[@]}" regina ./session.rexx | sed -n 's/^Set-Cookie: VOQSID=\([^;]*\);.*/\1/p')
  [ ${#id} -eq 43 ] || { echo "session.rexx set no cookie" >&2; exit 1; }

  local program cookie label
  {
    echo "### Sessions"
    echo
    echo "| request | instructions (callgrind) |"
    echo "|---|---|"
    for program in nosession.rexx session.rexx; do
      for cookie in "" "VOQSID=$id"; do
        label="$program, first visit"
        [ -n "$cookie" ] && label="$program, return visit"
        (cd "$docroot" && "${env[@]}" HTTP_COOKIE="$cookie" valgrind --tool=callgrind \
          --callgrind-out-file="$dir/callgrind.out" regina "./$program" >/dev/null 2>&1)
        echo "| $label | $(sed -n 's/^totals: //p' "$dir/callgrind.out") |"
      done
    done
    echo
  } >"$dir/summary.md"

  (cd "$docroot" && "${env[@]}" taskset -c "$cpu" hyperfine -N --style none --warmup 10 --runs $((runs * rounds)) \
    --export-markdown "$dir/cgi-first.md" 'regina ./nosession.rexx' 'regina ./session.rexx' >/dev/null 2>&1)
  (cd "$docroot" && "${env[@]}" HTTP_COOKIE="VOQSID=$id" taskset -c "$cpu" hyperfine -N --style none --warmup 10 \
    --runs $((runs * rounds)) --export-markdown "$dir/cgi-return.md" \
    'regina ./nosession.rexx' 'regina ./session.rexx' >/dev/null 2>&1)
  {
    echo "Under CGI, a first visit (a new session, stored):"
    echo
    cat "$dir/cgi-first.md"
    echo
    echo "A return visit with the session's cookie:"
    echo
    cat "$dir/cgi-return.md"
    echo
  } >>"$dir/summary.md"

  # Persistent mode: the pool behind lighttpd, every request with the cookie.
  source "$top/tests/e2e/lib/server.sh"
  local mode
  for mode in cgi fcgi; do
    site_mode=$mode
    PATH=$work/prefix/bin:$PATH VOQ_FCGI_WORKERS=1 start_site "$dir/$mode" "$addon" "$docroot" >/dev/null || exit 1
    local cookie_id
    cookie_id=$(curl -s -D - -o /dev/null "$base/session.rexx" | sed -n 's/^Set-Cookie: VOQSID=\([^;]*\);.*/\1/p' | tr -d '\r')
    for program in nosession.rexx session.rexx; do
      local rate
      rate=$(taskset -c "$cpu" wrk -t1 -c1 -d"${seconds}s" -H "Cookie: VOQSID=$cookie_id" "$base/$program" |
        sed -n 's/^Requests\/sec: *//p')
      echo "$mode $program $rate" >>"$dir/wrk.txt"
    done
    stop_site
  done
  {
    echo "Through lighttpd, wrk at concurrency 1 for ${seconds} s, each request with the cookie (requests/s):"
    echo
    echo "| mode | nosession.rexx | session.rexx |"
    echo "|---|---|---|"
    for mode in cgi fcgi; do
      echo "| $mode | $(awk -v m="$mode" '$1 == m && $2 == "nosession.rexx" { print $3 }' "$dir/wrk.txt") |" \
        "$(awk -v m="$mode" '$1 == m && $2 == "session.rexx" { print $3 }' "$dir/wrk.txt") |"
    done
  } >>"$dir/summary.md"
  cat "$dir/summary.md"
}
