#!/usr/bin/regina
/* Shows the submitted form back, by GET or by POST. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

call VOQUtils "-CT 'text/html; charset=utf-8' -NOD"
method = VOQQMethod()
if VOQParse('-K -F') <> 0 then do
  call VOQOut '<!DOCTYPE html><p>The form could not be read:' Escape(voq_mtxt) '</p>'
  exit 0
end

/* VOQ.1 to VOQ.n list the elements as NAME=value; VOQ.NAME holds the values
   of each field, a multi-value field's joined by line feeds. A field named
   "0" would take the place of the count, so the count is checked. */
elements = voq.0
if \datatype(elements, 'W') then elements = 0

/* The package puts values into pages unchanged, by design: a template may
   hold HTML on purpose. Anything that came with the request is escaped here
   before it reaches a page, so that a visitor cannot inject markup. */
shown. = ''
do i = 1 to elements
  parse var voq.i field '=' .
  /* Field names come from the request: only those that make a REXX name. */
  if field == '' | symbol('VOQ.'field) \== 'VAR' then iterate
  /* A computed variable name: one SHOWN.field per field, escaped. */
  call VOQAssign 'SHOWN.'field, Escape(value('VOQ.'field))
end
name = shown.name
comment = shown.comment
colours = changestr('0A'x, shown.colour, ', ')

call VOQOut 'result.html'
address HTML
'<h2>Every element as it arrived</h2>'
'<ol id="elements">'
do i = 1 to elements
  '<li>' || Escape(voq.i) || '</li>'
end
'</ol>'
'<p><a href="/index.rexx">Back to the form</a></p>'
'</body></html>'
exit 0

/* Escape(text): the text with the five HTML special characters as entities. */
Escape: procedure
  parse arg text
  out = ''
  do while text <> ''
    parse var text head '&' +0 amp +1 text
    /* head holds no "&"; escape its other characters */
    head = changestr('<', head, '&lt;')
    head = changestr('>', head, '&gt;')
    head = changestr('"', head, '&quot;')
    head = changestr("'", head, '&#39;')
    out = out || head
    if amp == '&' then out = out || '&amp;'
  end
  return out
