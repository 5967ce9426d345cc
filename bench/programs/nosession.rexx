/* A small page with no session: the baseline of session.rexx. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQUtils '-CT text/html'
say '<!DOCTYPE html><html><body><p>Hello, visitor.</p></body></html>'
exit 0
