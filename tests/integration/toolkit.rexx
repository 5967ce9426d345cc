options NOEXT_COMMANDS_AS_FUNCS
/* The programmer's toolkit in the real interpreter: loops and conditions in
   a page, fields read by their literal names whatever the program's own
   variables hold, lines appended, a redirect's header lines, and -Q beside a
   POST's form. Standard input is the POST's body. */
scratch = value('TEST_SCRATCH',, 'ENVIRONMENT')
call value 'DOCUMENT_ROOT', scratch, 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call 'check' 'twenty functions', voq_mtxt, '20 functions were loaded.'

/* -Q with a POST: the body's fields under VOQ., the query's under VOQ_QUERY. */
call value 'REQUEST_METHOD', 'POST', 'ENVIRONMENT'
call value 'CONTENT_LENGTH', '19', 'ENVIRONMENT'
call value 'QUERY_STRING', 'id=3', 'ENVIRONMENT'
name = ''   /* a program variable named like a field: VOQ.NAME reads VOQ. */
id = 'NAME'
call 'check' '-F -Q', VOQParse('-F -Q'), '0'
call 'check' 'the body field', VOQField('name'), '<Ann & "Bo">'
call 'check' 'the query field', VOQField('id', '', 'VOQ_QUERY.'), '3'
call 'check' 'the query field is not the form''s', VOQField('id', 'none'), 'none'
call 'check' 'a missing field has its default', VOQField('age', 42), 42
call 'check' 'the compound tail reads the stem instead', symbol('VOQ.NAME'), 'LIT'

/* A loop with escaping, a condition, the row number. NAME is dropped, so
   that ENTRY.1.NAME is the variable it reads. */
drop name
entry.0 = 2
entry.1.name = VOQField('name'); entry.1.note = 'first'
entry.2.name = 'Cy'
page = scratch'/list.html'
call lineout page, '<ul>'
call lineout page, '  <&*entry.>'
call lineout page, '<li><&entry.#>: <&:entry.name>'
call lineout page, '    <&+entry.note>'
call lineout page, '  (<&:entry.note>)'
call lineout page, '    <&|>'
call lineout page, '  (no note)'
call lineout page, '    <&/>'
call lineout page, '  <&/>'
call lineout page, '</ul>'
call lineout page
call 'check' 'a loop into a stem', VOQOut('list.html', 'out'), '0'
call 'check' 'lines', out.0, 6
call 'check' 'first row escaped', out.2, '<li>1: &lt;Ann &amp; &quot;Bo&quot;&gt;'
call 'check' 'its note', out.3, '  (first)'
call 'check' 'second row', out.4, '<li>2: Cy'
call 'check' 'no note', out.5, '  (no note)'
entry.0 = 'many'
call 'check' 'a bad count is refused', VOQOut('list.html', 'out') voq_msgi, '8 VOQOUT064E'
call 'check' 'and fills nothing', out.0, 'OUT.0'
call 'check' 'a generated page', VOQOut('<&-none>'||'0a'x||'shown'||'0a'x||'<&/>', 'g') g.0 g.1, '0 1 shown'

/* Lines appended, each whole. */
book = scratch'/book.txt'
do i = 1 to 3
  call 'check' 'append' i, VOQAppend(book, 'line' i), '0'
end
call 'check' 'appended', charin(book, 1, 24), 'line 1'||'0a'x||'line 2'||'0a'x||'line 3'||'0a'x
call 'check' 'a directory cannot be appended to', VOQAppend(scratch, 'x') voq_msgi, '8 VOQFIL066E'

/* A redirect after a POST: 303 and its phrase, as the CGI Status line. */
call 'check' '-RED', VOQUtils('-RED /thanks.html -NOD', 'hdr'), '0'
call 'check' 'status', hdr.1, 'Status: 303 See Other'
call 'check' 'location', hdr.5, 'Location: /thanks.html'
call 'check' 'a phrase for -S', VOQUtils('-V -S 413 -NOD', 'hdr') hdr.1, '0 Html 1.0 413 Content Too Large'
call 'check' 'a bad expiry unit', VOQUtils("-EXP '2 weeks'") voq_msgi, '8 VOQUTI065E'
call 'check' 'its text', voq_mtxt, 'Expires unit weeks is not one of years, months, days, hours, minutes, seconds.'
call 'check' 'VOQKeep refuses what it did not store', VOQKeep(1, scratch) voq_msgi, '8 VOQFIL067E'
exit 0
