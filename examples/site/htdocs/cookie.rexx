#!/usr/bin/regina
/* A page that sets cookies and reads them back on the next visit: the
   visits of this browser, counted in a cookie, and a name sent by the form
   below, kept in a cookie of its own and shown back, whatever it holds. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

/* -C reads the Cookie header into VOQ_COOKIE.: VOQ_COOKIE.NAME per cookie
   (names upper-cased), VOQ_COOKIE.1 to VOQ_COOKIE.n as NAME=value. A POST's
   form arrives as well: with -F, VOQ.NAME holds its field NAME. */
read = VOQParse('-C -F') < 8
seen = VOQField('visits', 0, 'VOQ_COOKIE.')
/* A cookie comes from the browser: only a small whole number is taken. */
if \datatype(seen, 'W') | length(seen) > 6 then seen = 0
visits = seen + 1

/* -COOKIE name value 'attributes' writes the Set-Cookie line: the value
   encoded so that any text comes back as it was, Path=/, HttpOnly and
   SameSite=Lax unless the attributes say otherwise, Secure over HTTPS.
   A value from the visitor goes into the options quoted by VOQEscape, so
   that nothing in it can end its quotes. */
options = "-CT 'text/html; charset=utf-8' -NOD -COOKIE visits" visits "'Max-Age=1 hour'"
given = ''
if read & VOQQMethod() == 'POST' & VOQField('name', '00'x) \== '00'x then do
  /* An option string cannot carry '00'x, so a zero byte is left out. */
  given = changestr('00'x, VOQField('name'), '')
  given = left(given, min(length(given), 200))
  options = options '-COOKIE name' VOQEscape(given, 'O') "'Max-Age=30 days'"
end
call VOQUtils options

say '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>A cookie</title>'
say '<link rel="stylesheet" href="/style.css"></head><body><h1>A cookie</h1>'
if seen = 0 then say '<p id="first">This is your first visit: a cookie now counts them.</p>'
else say '<p>The cookie says you were here <strong id="seen">' || seen || '</strong> times before.</p>'
say '<p>Cookies sent: <span id="cookie-count">' || voq_cookie.0 || '</span></p>'
if given \== '' then
  say '<p id="stored">Kept in a cookie: <strong>' || VOQEscape(given, 'H') || '</strong>. Visit again to see it back.</p>'
/* The cookie's value comes back encoded as it was sent: decoded, it is the
   text the form gave, which is escaped before it goes into the page. */
if VOQField('name', '00'x, 'VOQ_COOKIE.') \== '00'x then
  say '<p>The name cookie says: <strong id="name">' || VOQEscape(VOQDecode(VOQField('name', , 'VOQ_COOKIE.')), 'H') || '</strong></p>'
say '<form method="post" action="/cookie.rexx"><label>Your name <input id="cookie-name" name="name"></label>'
say '<button id="keep" type="submit">Keep it in a cookie</button></form>'
say '<p><a id="again" href="/cookie.rexx">Visit again</a> · <a href="/index.rexx">Back to the form page</a></p>'
say '</body></html>'
exit 0
