#!/usr/bin/regina
/* The CGI environment, as plain text: nothing in it is taken as markup. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQUtils '-CT text/plain'
call VOQQEnv
exit 0
