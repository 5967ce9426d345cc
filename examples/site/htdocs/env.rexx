/* The CGI environment, as plain text: nothing in it is taken as markup. */
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQUtils '-CT text/plain'
call VOQQEnv
exit 0
