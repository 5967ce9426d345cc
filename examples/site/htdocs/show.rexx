#!/usr/bin/regina
/* Shows the submitted form back, by GET or by POST. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

/* The form first, so that a refusal can still choose the status; -U takes
   only well-formed UTF-8, which the form page asks the browser for. */
method = VOQQMethod()
if VOQParse('-K -F -U') <> 0 then call Refused
call VOQUtils "-CT 'text/html; charset=utf-8' -NOD"

/* The template writes these with <&:name>, escaped: they came with the
   request, and a visitor must not be able to put markup into the page.
   VOQField reads each field by its own name, whatever variables this
   program has; a field that was not sent reads ''. The page's loop writes
   VOQ.1 to VOQ.n, every element as it arrived, escaped too: VOQ.0 is the
   list's count (VOQParse's list wins over a field named 0), and VOQOut
   refuses a count it cannot loop over. */
name = VOQField('NAME')
comment = VOQField('COMMENT')
colours = changestr('0A'x, VOQField('COLOUR'), ', ')
elements = voq.0
call VOQOut 'result.html'
exit 0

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
  say '<body><h1>' || reason || '</h1><p id="refused">' || 'The form could not be read:' VOQEscape(why) || '</p>'
  say '<p><a href="/index.rexx">Back to the form page</a></p></body></html>'
  exit 0
