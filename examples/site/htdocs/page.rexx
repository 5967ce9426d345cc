#!/usr/bin/regina
/* Serves one of the site's templates by name: page.rexx?name=help.html.
   The name comes from the request, so the package's rule matters here: a
   page name is confined to the document root (no ".." component). */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
if VOQParse('-F') <> 0 | symbol('VOQ.NAME') \== 'VAR' then voq.name = 'help.html'
title = 'Help'
if VOQOut(voq.name, 'PAGE.') <> 0 then do
  call VOQUtils "-V -S 404 -R 'Not Found' -CT 'text/html; charset=utf-8'"
  call VOQOut '<!DOCTYPE html><title>Not found</title><h1>Not found</h1><p>No such page.</p>'
  exit 0
end
/* The lines are already substituted: ADDRESS HTML writes them unchanged. */
call VOQUtils "-CT 'text/html; charset=utf-8'"
address HTML
do i = 1 to page.0
  page.i
end
exit 0
