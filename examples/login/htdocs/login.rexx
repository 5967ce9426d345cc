#!/usr/bin/regina
/* A login: GET shows the form, POST checks the name and password against
   the site's one account (the data directory's account.txt, one line
   "name password") and, when they match, gives the browser a session
   cookie and sends it on to the upload page. A session is a random token,
   kept one per line with its user in the sessions file. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
data = value('VOQ_DRIVE', , 'ENVIRONMENT')'/VOQ'
sessions = data'/sessions.txt'
user = ''; password = ''
if stream(data'/account.txt', 'C', 'QUERY EXISTS') \== '' then do
  parse value linein(data'/account.txt') with user password .
  call stream data'/account.txt', 'C', 'CLOSE'
end

problem = ''
if VOQQMethod() == 'POST' then do
  if VOQParse('-F -U') <> 0 then problem = 'The form could not be read.'
  else if user == '' | password == '' then problem = 'This site has no account.'
  else if VOQField('user') \== user | VOQField('password') \== password then
    problem = 'The name or the password is wrong.'
  else do
    token = c2x(charin('/dev/urandom', , 16))
    call stream '/dev/urandom', 'C', 'CLOSE'
    if length(token) \= 32 | VOQAppend(sessions, token user) <> 0 then problem = 'No session could be made.'
    else do
      call VOQUtils '-RED /files.rexx -COOKIE session' token "'HttpOnly; Max-Age=1 hour'"
      exit 0
    end
  end
end
status = ''
if problem \== '' then status = '-V -S 403'
call VOQUtils status "-CT 'text/html; charset=utf-8'"
call VOQOut 'login.html'
exit 0
