/* The same small page as nosession.rexx, for a visitor with a session: it
   opens the session the cookie names (or a new one) and puts one name. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQSession 'Open'
call VOQSession 'Put', 'LAST_PAGE', 'hello'
call VOQUtils '-CT text/html'
say '<!DOCTYPE html><html><body><p>Hello, visitor.</p></body></html>'
exit 0
