#!/usr/bin/regina
/* A page that is not there: the status line says so. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQUtils "-V -S 404 -R 'No Such Page' -CT 'text/html; charset=utf-8'"
call VOQOut '<!DOCTYPE html><title>Not found</title><h1>Not found</h1>'
call VOQOut '<p>There is no such page. <a href="/index.rexx">Back to the form</a></p>'
exit 0
