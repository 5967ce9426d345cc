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

/* VOQ.1 to VOQ.n list the elements as NAME=value; VOQ.NAME holds the values
   of each field, a multi-value field's joined by line feeds. The count comes
   with the request, so the loop below is bounded by what a request can hold
   whatever VOQ.0 reads: a request of n characters has at most n + 1
   elements, and VOQParse takes at most 4096 characters. */
if method == 'GET' then held = length(value('QUERY_STRING',, 'ENVIRONMENT'))
else held = value('CONTENT_LENGTH',, 'ENVIRONMENT')
if \datatype(held, 'W') then held = 0
elements = voq.0
if \datatype(elements, 'W') then elements = 0
elements = max(0, min(elements, min(held, 4096) + 1))
/* And only the elements that are there: a field named 0 may have put any
   number in VOQ.0. */
listed = 0
do while listed < elements & symbol('VOQ.' || (listed + 1)) == 'VAR'
  listed = listed + 1
end
elements = listed

/* The template writes these with <&:name>, escaped: they came with the
   request, and a visitor must not be able to put markup into the page. */
name = Field('NAME')
comment = Field('COMMENT')
colours = changestr('0A'x, Field('COLOUR'), ', ')
call VOQOut 'result.html'

address HTML
'<h2>Every element as it arrived</h2>'
'<ol id="elements">'
do i = 1 to elements
  '<li>' || VOQEscape(voq.i) || '</li>'
end
'</ol>'
'<p><a href="/index.rexx">Back to the form</a></p>'
'</body></html>'
exit 0

/* Field(NAME): the value of form field NAME, or '' when it was not sent. */
Field: procedure expose voq.
  parse arg field
  if symbol('VOQ.'field) == 'VAR' then return voq.field
  return ''

/* Refused(): answers a request that VOQParse refused with the status it
   chose (VOQ_HTTP) and a short page. The texts of messages 20 and 21 speak
   of something else, so those two get words of their own. */
Refused:
  why = voq_mtxt
  if voq_msgi == 'VOQQME020E' then why = 'The request did not say how long its body is.'
  if voq_msgi == 'VOQUTI021E' then why = 'The form is larger than this site takes.'
  select
    when voq_http == 400 then reason = 'Bad Request'
    when voq_http == 411 then reason = 'Length Required'
    when voq_http == 413 then reason = 'Content Too Large'
    otherwise reason = 'Internal Server Error'
  end
  call VOQUtils '-V -S' voq_http '-R' VOQEscape(reason, 'O') "-CT 'text/html; charset=utf-8' -NOD"
  say '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>' || reason || '</title></head>'
  say '<body><h1>' || reason || '</h1><p id="refused">' || 'The form could not be read:' VOQEscape(why) || '</p>'
  say '<p><a href="/index.rexx">Back to the form page</a></p></body></html>'
  exit 0
