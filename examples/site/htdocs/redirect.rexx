#!/usr/bin/regina
/* A redirect: to the page that ?next= names, when it is a page of this
   site, otherwise to the form page. The target comes from the request, so
   two things are checked. Only a path of this site is followed (it begins
   with one "/" and holds no character a plain path has no need of), or any
   visitor could be sent through this site to another one. And the value
   reaches VOQUtils quoted by VOQEscape(..., 'O'), so that whatever it holds
   stays one value and can add no option and no header line. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
target = '/index.rexx'
if VOQParse('-F') = 0 & symbol('VOQ.NEXT') == 'VAR' then
  if IsLocalPath(voq.next) then target = voq.next
call VOQUtils '-V -S 302 -R Found -U' VOQEscape(target, 'O') '-CT text/html'
call VOQOut '<!DOCTYPE html><p>The page is <a href="<&:target>">here</a>.</p>'
exit 0

/* IsLocalPath(path): 1 for a path of this site, such as /page.rexx?name=x,
   else 0. "//host" and "/\host" name another site to a browser. */
IsLocalPath: procedure
  parse arg path
  if left(path, 1) \== '/' | pos(substr(path, 2, 1), '/\') > 0 then return 0
  return verify(path, 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-?=&%') = 0
