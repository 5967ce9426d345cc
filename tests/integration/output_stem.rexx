/* VOQOut into stems, and the errors a program can meet, in the real
   interpreter. */
root = value('TEST_DIR',, 'ENVIRONMENT')'/fixtures/output'
call value 'DOCUMENT_ROOT', root, 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
name = 'World'
ok = 'VOQVOQ000I 0 OK!'

/* The default stem, with elements of an earlier use dropped first. */
voq_out.99 = 'left over'
call 'check' 'default stem', VOQOut('index.html', '='), '0'
call 'check' 'default stem message', voq_msgi voq_retc voq_mtxt, ok
call 'check' 'default stem count', voq_out.0, 8
call 'check' 'default stem line 4', voq_out.4, '<h1>Hello World!</h1>'
call 'check' 'default stem unset marker', voq_out.6, ,
  '<p>Unset &lt;&amp;NOPE&gt;, a < b, x<y and <&abc without an end'
call 'check' 'earlier element dropped', symbol('voq_out.99'), 'LIT'
call 'check' '=xyz is the default stem', VOQOut('crlf.html', '=' || copies('x', 40)), '0'
call 'check' '=xyz count', voq_out.0, 4

/* A named stem, CRLF line ends. */
page.9 = 'old'
call 'check' 'named stem', VOQOut('CRLF.HTML', 'Page'), '0'
call 'check' 'named stem count', page.0, 4
call 'check' 'named stem lines', page.1'|'page.2'|'page.3'|'page.4, 'one|two World||last'
call 'check' 'named stem dropped first', symbol('page.9'), 'LIT'
call 'check' 'sixteen characters', VOQOut('x', 'a_sixteen_chars_'), '0'
call 'check' 'sixteen characters element', a_sixteen_chars_.1, 'x'

/* An empty page leaves the stem dropped with count 0. */
e.1 = 'old'
call 'check' 'empty page', VOQOut('empty.html', 'e.'), '0'
call 'check' 'empty page count', e.0, 0
call 'check' 'empty page dropped', symbol('e.1'), 'LIT'

/* A line longer than 4096 characters comes in pieces. */
call 'check' 'long page', VOQOut('long.html', 'L'), '0'
call 'check' 'long page count', l.0, 3
call 'check' 'long first piece', length(l.1), 4096
call 'check' 'split marker stays', right(l.1, 2) || left(l.2, 5), '<&name>'
call 'check' 'after the long line', l.3, 'after World'

/* A text into a stem; a text longer than 4096 characters stays whole. */
call 'check' 'text stem', VOQOut('Hi <&name>', 't'), '0'
call 'check' 'text stem element', t.0 t.1, '1 Hi World'
big = copies('<&name>', 1000)
call 'check' 'long text', VOQOut(big, 'big'), '0'
call 'check' 'long text whole', big.1, copies('World', 1000)

/* Stems refused: nothing is dropped or set; the page is left closed. */
a.1 = 'kept'
call 'check' 'invalid stem', VOQOut('index.html', 'a.b'), '8'
call 'check' 'invalid stem message', voq_msgi voq_mtxt, 'VOQVOQ041E Invalid stem "A.B" specified'
call 'check' 'invalid stem drops nothing', a.1, 'kept'
call 'check' 'leading digit', VOQOut('index.html', '9abc'), '8'
call 'check' 'leading digit message', voq_mtxt, 'Invalid stem "9ABC" specified'
call 'check' 'empty stem', VOQOut('text', ''), '8'
call 'check' 'empty stem message', voq_mtxt, 'Invalid stem "" specified'
call 'check' 'stem too long', VOQOut('index.html', 'averyveryverylongstem'), '8'
call 'check' 'stem too long message', voq_msgi voq_mtxt, 'VOQVOQ040E Stem averyveryverylongstem too long.'

/* Errors. */
call 'check' 'no arguments', VOQOut(), '8'
call 'check' 'no arguments message', voq_msgi voq_retc voq_mtxt, ,
  'VOQOUT004E 8 No arguments passed. At least one is required.'
call 'check' 'omitted source', VOQOut(, '='), '8'
call 'check' 'omitted source message', voq_msgi, 'VOQOUT004E'
call 'check' 'missing page', VOQOut('missing.html'), '8'
call 'check' 'missing page message', voq_msgi voq_retc voq_mtxt, ,
  'VOQOUT005E 8 Unable to open' root'\MISSING.HTML.'
call 'check' 'missing page before stem check', VOQOut('missing.html', 'a.b'), '8'
call 'check' 'missing page before stem check message', voq_msgi, 'VOQOUT005E'
call 'check' 'a text that names a file', VOQOut('see page.html'), '8'
call 'check' 'a text that names a file message', voq_mtxt, 'Unable to open' root'\SEE PAGE.HTML.'
call 'check' 'parent step refused', VOQOut('..\output\index.html'), '8'
call 'check' 'parent step message', voq_mtxt, 'Unable to open' root'\..\OUTPUT\INDEX.HTML.'
call 'check' 'parent step with slashes', VOQOut('sub/../index.html'), '8'
call 'check' 'a directory is no page', VOQOut('folder.html'), '8'
