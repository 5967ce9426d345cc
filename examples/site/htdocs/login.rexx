#!/usr/bin/regina
/* Signing in with a session: the demo account "demo", password "demo-pass",
   named on the page. The visitor's name lives in the session on the
   server; the browser holds only the session's id, which VOQSession makes,
   and which changes at the moment of signing in, so that an id someone
   learnt before is worth nothing after. Each form carries the session's
   CSRF token in a hidden field: a form posted from another site lacks it
   and is refused, with no new id and nothing changed. A form that did its
   work answers with a redirect to this page (so that reloading it sends
   nothing again), and the page then says what was done, once. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

call VOQParse '-F'
posted = VOQQMethod() == 'POST'
action = Field('ACTION')
status = ''
note = ''
if VOQSession('Open') = 12 then do
  /* The store cannot be reached: say so rather than guess the visitor. */
  call VOQUtils "-V -S 503 -R 'Service Unavailable' -CT 'text/plain; charset=utf-8' -NOD"
  say 'The sessions cannot be read just now. Please try again later.'
  exit 0
end

if posted then do
  if VOQSession('Token', Field('CSRF')) \= 0 then do
    status = "-V -S 403 -R Forbidden"
    note = 'This form did not come from this site (its token does not match), so nothing was done.'
  end
  else if action == 'login' then do
    if Field('NAME') == 'demo' & Field('PASSWORD') == 'demo-pass' then do
      /* A new id for the new privilege, and a new token with it. */
      call VOQSession 'New'
      call VOQSession 'Drop', 'VOQ_TOKEN'
      call VOQSession 'Put', 'USER', 'demo'
      call Done 'Signed in.'
    end
    else note = 'That name and password do not match the demo account.'
  end
  else if action == 'logout' then do
    call VOQSession 'End'
    call Done 'Signed out.'
  end
end

/* What the last form did, said once. */
if note == '' then do
  note = VOQSession('Read', 'NOTE')
  if note \== '' then call VOQSession 'Drop', 'NOTE'
end

user = VOQSession('Read', 'USER')
token = VOQSession('Token')  /* after End: the new, empty session's */
call VOQUtils status "-CT 'text/html; charset=utf-8' -NOD -H 'Cache-Control: no-store'"

say '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Sign in</title>'
say '<link rel="stylesheet" href="/style.css"></head><body><h1>Sign in</h1>'
if note \== '' then say '<p id="note">' || VOQEscape(note, 'H') || '</p>'
hidden = '<input type="hidden" id="csrf" name="csrf" value="' || VOQEscape(token, 'H') || '">'
if user \== '' then do
  say '<p id="state">Signed in as <strong id="user">' || VOQEscape(user, 'H') || '</strong>.</p>'
  say '<form method="post" action="/login.rexx">' || hidden
  say '<input type="hidden" name="action" value="logout">'
  say '<button id="sign-out" type="submit">Sign out</button></form>'
end
else do
  say '<p id="state">Not signed in. Try the demo account: name <code>demo</code>,'
  say 'password <code>demo-pass</code>.</p>'
  say '<form method="post" action="/login.rexx">' || hidden
  say '<input type="hidden" name="action" value="login">'
  say '<label>Name <input id="user-name" name="name" autocomplete="username"></label>'
  say '<label>Password <input id="password" name="password" type="password" autocomplete="current-password"></label>'
  say '<button id="sign-in" type="submit">Sign in</button></form>'
end
say '<p><a href="/index.rexx">Back to the form page</a></p>'
say '</body></html>'
exit 0

/* The answer to a form that did its work: back to this page by GET, with
   the note kept in the session for it. */
Done:
  call VOQSession 'Put', 'NOTE', arg(1)
  call VOQUtils "-V -S 303 -R 'See Other' -U /login.rexx -CT 'text/html; charset=utf-8' -NOD"
  say '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Sign in</title></head>'
  say '<body><p><a href="/login.rexx">Continue</a></p></body></html>'
  exit 0

/* A posted field's value, '' when the form did not send it. */
Field: procedure expose voq.
  parse arg name
  if symbol('VOQ.' || name) == 'VAR' then return value('VOQ.' || name)
  return ''
