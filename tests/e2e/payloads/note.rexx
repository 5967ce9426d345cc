#!/usr/bin/regina
/* The raw body named in a header of a refusal, followed by the program's
   own status and security policy: quoted by VOQEscape (?way=escape) or by
   the program itself (?way=own). A zero byte in the body must not cut off
   the options after it and let the call succeed without them. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQParse '-R -F'
if voq.way = 'own' then value = "'X-Note:" voq_body"'"
else do
  value = VOQEscape('X-Note:' voq_body, 'O')
  if voq_retc \= 0 then call refuse voq_msgi
end
if VOQUtils("-V -H" value "-S 403 -R Forbidden -H 'Content-Security-Policy: default-src ''none''' -CT text/plain") \= 0 then
  call refuse voq_msgi
say 'forbidden'
exit 0

refuse:
  parse arg refusal
  call VOQUtils "-V -S 400 -R 'Bad Request' -CT text/plain"
  say refusal
  exit 0
