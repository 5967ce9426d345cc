#!/usr/bin/regina
/* Serves one of the site's templates by name: page.rexx?name=help.html.
   The name comes from the request, so it is checked before VOQOut sees it:
   VOQOut takes a text that does not look like a page name as page text and
   resolves its markers, so "?name=<&VOQ_MTXT>" would show a variable of this
   program, and "?name=<script>..." would be written as it came. Only a name
   of letters, digits, "_" and "-" ending in ".html" is served; the package
   itself refuses a ".." part. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
page = 'help.html'
if VOQParse('-F') = 0 & symbol('VOQ.NAME') == 'VAR' then page = voq.name
title = 'Help'
if \IsPageName(page) then signal NotFound
if VOQOut(page, 'PAGE.') <> 0 then signal NotFound

/* The lines are already substituted: ADDRESS HTML writes them unchanged. */
call VOQUtils "-CT 'text/html; charset=utf-8'"
address HTML
do i = 1 to page.0
  page.i
end
exit 0

NotFound:
  call VOQUtils "-V -S 404 -R 'Not Found' -CT 'text/html; charset=utf-8'"
  call VOQOut '<!DOCTYPE html><title>Not found</title><h1>Not found</h1><p>No such page.</p>'
  exit 0

/* IsPageName(name): 1 for a name of letters, digits, "_" and "-" followed by
   ".html", else 0. */
IsPageName: procedure
  parse arg name
  base = left(name, max(length(name) - 5, 0))
  if base == '' | substr(name, length(base) + 1) \== '.html' then return 0
  return verify(base, 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-') = 0
