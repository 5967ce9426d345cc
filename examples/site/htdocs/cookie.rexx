#!/usr/bin/regina
/* A page that sets a cookie and reads it back on the next visit: the visits
   of this browser, counted in the cookie itself. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

/* -C reads the Cookie header into VOQ_COOKIE.: VOQ_COOKIE.NAME per cookie
   (names upper-cased), VOQ_COOKIE.1 to VOQ_COOKIE.n as NAME=value. */
call VOQParse '-C'
seen = voq_cookie.visits
/* A cookie comes from the browser: only a small whole number is taken. */
if \datatype(seen, 'W') | length(seen) > 6 then seen = 0
visits = seen + 1

/* The line goes into the options quoted by VOQEscape, so that nothing in
   it could end its quotes. */
cookie = 'Set-Cookie: visits=' || visits || '; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax'
call VOQUtils "-CT 'text/html; charset=utf-8' -NOD -H" VOQEscape(cookie, 'O')
say '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>A cookie</title>'
say '<link rel="stylesheet" href="/style.css"></head><body><h1>A cookie</h1>'
if seen = 0 then say '<p id="first">This is your first visit: a cookie now counts them.</p>'
else say '<p>The cookie says you were here <strong id="seen">' || seen || '</strong> times before.</p>'
say '<p>Cookies sent: <span id="cookie-count">' || voq_cookie.0 || '</span></p>'
say '<p><a id="again" href="/cookie.rexx">Visit again</a> · <a href="/index.rexx">Back to the form page</a></p>'
say '</body></html>'
exit 0
