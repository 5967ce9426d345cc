/* Page files rendered to standard output in the real interpreter: markers
   for simple and compound variables, unset variables, a value that holds a
   marker or a zero byte, a line longer than 4096 characters, CRLF line ends
   and an empty page, in order with the program's own SAY output. */
options NOEXT_COMMANDS_AS_FUNCS
call value 'DOCUMENT_ROOT', value('TEST_DIR',, 'ENVIRONMENT')'/fixtures/output', 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

title = 'A <&name> title'
name = 'World'
key = 'NAME'
user.key = 'Ann'
row.1 = 'one'
drop i
row.i = 'literal'
zero = 'ab'||'00'x||'cd'

say '-- index.html'
say VOQOut('index.html') voq_msgi
say '-- INDEX.HTML'
say VOQOut('INDEX.HTML') voq_msgi
say '-- long.html'
say VOQOut('long.html') voq_msgi
say '-- crlf.html'
say VOQOut('crlf.html') voq_msgi
say '-- empty.html'
say VOQOut('empty.html') voq_msgi
say '-- sub\list.htm'
item.1 = 'first'
say VOQOut('sub\list.htm') voq_msgi
say '-- SUB/LIST.HTM'
say VOQOut('SUB/LIST.HTM') voq_msgi
say '-- escaped.html'
html = '<b>&</b>'
quote = '"'
say VOQOut('escaped.html') voq_msgi
say '-- text'
say VOQOut('<B>Hello <&name></B>') voq_msgi
say VOQOut('<&:title> | <&title> | <&:nope>') voq_msgi
say VOQOut('') voq_msgi
say VOQOut('three', 'ignored', 'args') voq_msgi
say '-- end'
