#!/usr/bin/regina
/* The upload page of a logged-in user: GET lists the files kept so far and
   offers a form, POST keeps the files sent under safe names of their own
   (VOQKeep) and sends the browser back to the list. Without a session the
   browser is sent to the login page. */
options NOEXT_COMMANDS_AS_FUNCS
data = value('VOQ_DRIVE', , 'ENVIRONMENT')'/VOQ'
/* This page's own settings, read by VOQLoad: uploads up to 1 MB, stored in
   the data directory until they are kept. */
call value 'VOQ_UPLOAD_DIR', data, 'ENVIRONMENT'
call value 'VOQ_MAX_UPLOAD', 1000000, 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
shelf = data'/kept.txt'  /* not KEPT: VOQ_FILE.I.KEPT would read it as its tail */

rc = VOQParse('-C -F')
user = SessionUser(VOQField('session', '', 'VOQ_COOKIE.'))
if user == '' then do
  call VOQUtils '-RED /login.rexx'
  exit 0
end
if rc >= 8 then do
  call VOQUtils '-V -S' voq_http "-CT 'text/html; charset=utf-8'"
  say '<!DOCTYPE html><p id="refused">The upload was refused:' VOQEscape(voq_mtxt) '</p>'
  exit 0
end

if VOQQMethod() == 'POST' then do
  do i = 1 to voq_file.0
    if VOQKeep(i, data) = 0 then call VOQAppend shelf, VOQEscape(user, 'U') VOQEscape(voq_file.i.kept, 'U')
  end
  call VOQUtils '-RED /files.rexx'
  exit 0
end

/* The files this user kept, for the page's loop. */
file.0 = 0
do while lines(shelf) > 0
  parse value linein(shelf) with owner path
  if VOQDecode(owner) \== user then iterate
  n = file.0 + 1
  file.n.name = substr(VOQDecode(path), length(data) + 2)
  file.0 = n
end
call stream shelf, 'C', 'CLOSE'
call VOQUtils "-CT 'text/html; charset=utf-8'"
call VOQOut 'files.html'
exit 0

/* SessionUser(token): the user of the session, or '' for none. */
SessionUser: procedure expose data
  parse arg token
  if length(token) \= 32 | \datatype(token, 'X') then return ''
  found = ''
  file = data'/sessions.txt'
  do while lines(file) > 0
    parse value linein(file) with line_token line_user
    if line_token == token then found = line_user
  end
  call stream file, 'C', 'CLOSE'
  return found
