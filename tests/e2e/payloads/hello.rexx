#!/usr/bin/regina
/* The first example of docs/deploy.md, as it is written there. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQUtils "-CT 'text/html; charset=utf-8'"
call VOQParse '-F'
if symbol('VOQ.NAME') == 'VAR' then name = voq.name
else name = 'world'
call VOQOut 'hello.html'         /* a template below the document root with <&:name> */
exit 0
