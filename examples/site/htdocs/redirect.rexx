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
if VOQParse('-F') >= 8 then call Refused
target = VOQField('next')
if \IsLocalPath(target) then target = '/index.rexx'
call VOQUtils '-V -REDIRECT' VOQEscape(target, 'O') '-CT text/html'
call VOQOut '<!DOCTYPE html><p>The page is <a href="<&:target>">here</a>.</p>'
exit 0

/* IsLocalPath(path): 1 for a path of this site, such as /page.rexx?name=x,
   else 0. "//host" and "/\host" name another site to a browser. */
IsLocalPath: procedure
  parse arg path
  if left(path, 1) \== '/' | pos(substr(path, 2, 1), '/\') > 0 then return 0
  return verify(path, 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-?=&%') = 0

/* Refused(): answers a request that VOQParse refused with the status it
   chose (VOQ_HTTP) and a short page. The texts of messages 20 and 21 speak
   of something else, so those two get words of their own. */
Refused:
  why = voq_mtxt
  if voq_msgi == 'VOQQME020E' then why = 'The request did not say how long its body is.'
  if voq_msgi == 'VOQUTI021E' then why = 'The form is larger than this site takes.'
  /* The status alone: VOQUtils gives it its reason phrase, which the page
     shows as its heading too. */
  call VOQUtils '-V -S' voq_http "-CT 'text/html; charset=utf-8' -NOD", 'header.'
  do i = 1 to header.0; say header.i; end
  parse var header.1 (voq_http) reason
  reason = strip(reason)
  say '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>' || reason || '</title></head>'
  say '<body><h1>' || reason || '</h1><p id="refused">' || 'The request could not be read:' VOQEscape(why) || '</p>'
  say '<p><a href="/index.rexx">Back to the form page</a></p></body></html>'
  exit 0
