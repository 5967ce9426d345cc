#!/usr/bin/regina
/* A form with a file input, sent as multipart/form-data: GET shows the
   form, POST shows what arrived (the file's bytes in hexadecimal, so that a
   test can compare them). The package stores the file under a name of its
   own in VOQ_UPLOAD_DIR and removes it when this program ends. */
options NOEXT_COMMANDS_AS_FUNCS
/* The site's settings, unless the server gives others: uploads go to the
   site's data directory, text fields up to 600,000 bytes, files up to 4 MB.
   They are read once, by VOQLoad. */
call Default 'VOQ_UPLOAD_DIR', value('VOQ_DRIVE', , 'ENVIRONMENT')'/VOQ'
call Default 'VOQ_MAX_FORM_DATA', 600000
call Default 'VOQ_MAX_UPLOAD', 4000000
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

/* A POST is read before the header block, so that a refusal can still
   choose the status. */
if VOQQMethod() == 'POST' then do
  voq_file.0 = 0  /* a body that is not multipart leaves VOQ_FILE. as it was */
  rc = VOQParse('-F')
  if rc \= 0 & rc \= 4 then call Refused
end
call VOQUtils "-CT 'text/html; charset=utf-8' -NOD"
say '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Upload a file</title>'
say '<link rel="stylesheet" href="/style.css"></head><body><h1>Upload a file</h1>'
if VOQQMethod() \= 'POST' then do
  say '<form id="upload" action="/upload.rexx" method="post" enctype="multipart/form-data">'
  say '<p><label>A title <input id="title" name="title" size="40"></label></p>'
  say '<p><label>Notes<br><textarea id="notes" name="notes" rows="4" cols="50"></textarea></label></p>'
  say '<p><label>A file <input id="upfile" name="upfile" type="file"></label></p>'
  say '<p><button id="send" type="submit">Upload</button></p></form>'
  say '<p><a href="/index.rexx">Back to the form page</a></p></body></html>'
  exit 0
end

if rc = 4 then say '<p id="warning">' || VOQEscape(voq_mtxt) || '</p>'
say '<table>'
say '<tr><th>Title</th><td id="got-title">' || VOQEscape(VOQField('TITLE')) || '</td></tr>'
say '<tr><th>Notes</th><td id="got-notes-length">' || length(VOQField('NOTES')) || '</td></tr>'
say '<tr><th>File name</th><td id="got-name">' || VOQEscape(VOQField('UPFILE')) || '</td></tr>'
/* The stored files are listed in VOQ_FILE., which no form data can set:
   loop over it rather than trusting a variable a field might name. */
found = 0
do i = 1 to voq_file.0
  if voq_file.i.field \== 'UPFILE' then iterate
  found = 1
  say '<tr><th>Size</th><td id="got-size">' || voq_file.i.size || '</td></tr>'
  say '<tr><th>Type</th><td id="got-type">' || VOQEscape(voq_file.i.type) || '</td></tr>'
  say '</table>'
  /* The file as stored, read back whole. */
  bytes = ''
  if voq_file.i.size > 0 then bytes = charin(voq_file.i.file, 1, voq_file.i.size)
  call stream voq_file.i.file, 'C', 'CLOSE'
  say '<p>Read back: <span id="got-read">' || length(bytes) || '</span> bytes</p>'
  say '<pre id="got-hex">' || c2x(bytes) || '</pre>'
  leave
end
if \found then say '</table><p id="no-file">No file was sent.</p>'
say '</body></html>'
exit 0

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
  say '<body><h1>' || reason || '</h1><p id="refused">' || 'The upload was refused:' VOQEscape(why) || '</p>'
  say '<p><a href="/index.rexx">Back to the form page</a></p></body></html>'
  exit 0

/* Sets an environment variable unless it is set already. */
Default: procedure
  parse arg name, fallback
  if value(name, , 'ENVIRONMENT') == '' then call value name, fallback, 'ENVIRONMENT'
  return
