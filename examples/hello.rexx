/* A small REXX CGI program that uses the package. */
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

say 'Content-Type: text/plain'
say ''
say 'The package says:' voq_mtxt
say 'Request method:  ' VOQQMethod()
field = 'GREETING.' || 'TEXT'
call VOQAssign field, 'Hello from a variable named' field
say greeting.text
