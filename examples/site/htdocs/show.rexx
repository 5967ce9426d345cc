#!/usr/bin/regina
/* Shows the submitted form back, by GET or by POST. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

call VOQUtils "-CT 'text/html; charset=utf-8' -NOD"
method = VOQQMethod()
if VOQParse('-K -F') <> 0 then do
  /* <&:name> puts a value into the page escaped as HTML text. */
  call VOQOut '<!DOCTYPE html><p>The form could not be read: <&:voq_mtxt></p>'
  exit 0
end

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
