#!/usr/bin/regina
/* What a command this program ran would find in HTTP_PROXY. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQUtils '-CT text/plain'
say 'HTTP_PROXY=' || value('HTTP_PROXY',, 'ENVIRONMENT')
exit 0
