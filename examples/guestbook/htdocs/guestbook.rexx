#!/usr/bin/regina
/* A guestbook: GET shows the entries, POST adds one and sends the browser
   back to the list (303, so that a reload does not post again). Each entry
   is one line of the book, its two fields percent-encoded so that a line
   feed in a message cannot split it; VOQAppend adds the line in one write
   under a lock, so that entries posted at the same moment are all kept. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
book = value('VOQ_DRIVE', , 'ENVIRONMENT')'/VOQ/guestbook.txt'

if VOQQMethod() == 'POST' then do
  if VOQParse('-F -U') <> 0 then call Refused voq_http, voq_mtxt
  name = strip(VOQField('name'))
  message = strip(VOQField('message'))
  if name == '' | message == '' then call Refused 400, 'Both a name and a message are needed.'
  if length(name) > 100 | length(message) > 2000 then call Refused 413, 'The entry is too long.'
  if VOQAppend(book, VOQEscape(name, 'U') VOQEscape(message, 'U')) <> 0 then call Refused 500, voq_mtxt
  call VOQUtils '-RED /guestbook.rexx'
  exit 0
end

/* The entries, newest last, as the page's loop reads them: ENTRY.0 rows of
   ENTRY.i.NAME and ENTRY.i.TEXT, escaped by the page's <&:...> markers. */
entry.0 = 0
do while lines(book) > 0
  parse value linein(book) with who said
  n = entry.0 + 1
  entry.n.name = VOQDecode(who)
  entry.n.text = VOQDecode(said)
  entry.0 = n
end
call stream book, 'C', 'CLOSE'
call VOQUtils "-CT 'text/html; charset=utf-8'"
call VOQOut 'guestbook.html'
exit 0

/* Refused status, why: the status with its phrase, and a short page. */
Refused:
  parse arg status, why
  call VOQUtils '-V -S' status "-CT 'text/html; charset=utf-8' -NOD"
  say '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Not added</title></head>'
  say '<body><p id="refused">The entry was not added:' VOQEscape(why) '</p>'
  say '<p><a href="/guestbook.rexx">Back to the guestbook</a></p></body></html>'
  exit 0
