/* ADDRESS HTML, VOQOut and SAY share standard output: their lines leave in
   the order of the program. */
call value 'DOCUMENT_ROOT', value('TEST_DIR',, 'ENVIRONMENT')'/fixtures/output', 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
name = 'World'
voq_mtxt = 'untouched'

say 'say 1'
address html '<p>html 1 <&name></p>'
say 'rc' rc 'message' voq_mtxt
call VOQOut 'text <&name>'
say 'say 2'
address html ''
say 'rc' rc
call VOQOut 'small.html'
address html 'html' 2
call VOQOut 'small.html', 'S'
say 'say 3, stem' s.0 s.1
address html
'<i>a command of the default environment,' name'</i>'
say 'rc' rc
'last' 'command'
address
say 'say 4'
