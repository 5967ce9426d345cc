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
if VOQParse('-F') >= 8 then call Refused
page = VOQField('name', 'help.html')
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
  call VOQUtils "-V -S 404 -CT 'text/html; charset=utf-8'"
  call VOQOut '<!DOCTYPE html><title>Not found</title><h1>Not found</h1><p>No such page.</p>'
  exit 0

/* IsPageName(name): 1 for a name of letters, digits, "_" and "-" followed by
   ".html", else 0. */
IsPageName: procedure
  parse arg name
  base = left(name, max(length(name) - 5, 0))
  if base == '' | substr(name, length(base) + 1) \== '.html' then return 0
  return verify(base, 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-') = 0

/* Refused(): answers a request that VOQParse refused with the status it
   chose (VOQ_HTTP) and a short page. The texts of messages 20 and 21 speak
   of something else, so those two get words of their own. */
Refused:
  why = voq_mtxt
  if voq_msgi == 'VOQQME020E' then why = 'The request did not say how long its body is.'
  if voq_msgi == 'VOQUTI021E' then why = 'The form is larger than this site takes.'
  /* The status alone: VOQUtils gives it its reason phrase, which the page
     shows as its heading too. */
  call VOQUtils '-V -S' voq_http "-CT 'text/html; charset=utf-8' -NOD", 'header.'
  do i = 1 to header.0; say header.i; end
  parse var header.1 (voq_http) reason
  reason = strip(reason)
  say '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>' || reason || '</title></head>'
  say '<body><h1>' || reason || '</h1><p id="refused">' || 'The request could not be read:' VOQEscape(why) || '</p>'
  say '<p><a href="/index.rexx">Back to the form page</a></p></body></html>'
  exit 0
