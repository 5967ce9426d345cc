#!/usr/bin/regina
/* A redirect to the form page. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQUtils "-V -S 302 -R Found -U /index.rexx -CT text/html"
call VOQOut '<!DOCTYPE html><p>The form is <a href="/index.rexx">here</a>.</p>'
exit 0
