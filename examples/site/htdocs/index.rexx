#!/usr/bin/regina
/* The form page: headers, a visit counter and a page template. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

/* The page takes no form, but a request may still carry one: it is read
   (and a body dropped) before the header block, so that one this site would
   not take gets its status, and a server that writes a body to the program
   gets it read whole. */
if VOQParse('-F') >= 8 then call Refused

/* The counter is created on the first visit to the site. The number is shown
   only when the visit was saved: a counters file that the programs cannot
   read or write would otherwise show the same number on every visit, and
   the page says why instead. */
added = VOQCount('VISITS')
if added = 8 & voq_msgi == 'VOQCNT037E' then do
  call VOQCount 'VISITS', 'Create'
  added = VOQCount('VISITS')
end
if added = 0 then
  counter = 'This page has been visited <strong id="visits">' || VOQCount('VISITS', 'Read') || '</strong> times.'
else do
  why = voq_mtxt
  counter = '<strong id="not-counted">This visit could not be counted:</strong>' VOQEscape(why)
end
title = 'Tell us something'

/* The page is put together before the header block, so that a template that
   cannot be read is answered as the server's fault rather than as an empty
   page. */
if VOQOut('form.html', 'PAGE.') <> 0 then do
  voq_http = 500
  call Refused
end
call VOQUtils "-CT 'text/html; charset=utf-8' -EXP '1 minute'"
address HTML
do i = 1 to page.0
  page.i
end
exit 0

/* Refused(): answers a request that VOQParse refused with the status it
   chose (VOQ_HTTP) and a short page. The texts of messages 20 and 21 speak
   of something else, so those two get words of their own. */
Refused:
  why = voq_mtxt
  if voq_msgi == 'VOQQME020E' then why = 'The request did not say how long its body is.'
  if voq_msgi == 'VOQUTI021E' then why = 'The request is larger than this site takes.'
  /* The status alone: VOQUtils gives it its reason phrase, which the page
     shows as its heading too. */
  call VOQUtils '-V -S' voq_http "-CT 'text/html; charset=utf-8' -NOD", 'header.'
  do i = 1 to header.0; say header.i; end
  parse var header.1 (voq_http) reason
  reason = strip(reason)
  say '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>' || reason || '</title></head>'
  say '<body><h1>' || reason || '</h1><p id="refused">' || 'The page could not be shown:' VOQEscape(why) || '</p>'
  say '</body></html>'
  exit 0
