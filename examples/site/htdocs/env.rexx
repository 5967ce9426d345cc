#!/usr/bin/regina
/* The CGI environment, as plain text: nothing in it is taken as markup. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

/* A request may carry a form that the report does not show: it is read
   (and a body dropped) before the header block, so that one this site would
   not take gets its status, and a server that writes a body to the program
   gets it read whole. The report shows the environment as the server gave
   it: without -I, reading the form changes none of it. */
if VOQParse('-F') >= 8 then do
  why = voq_mtxt
  if voq_msgi == 'VOQQME020E' then why = 'The request did not say how long its body is.'
  if voq_msgi == 'VOQUTI021E' then why = 'The request is larger than this site takes.'
  call VOQUtils '-V -S' voq_http '-CT text/plain -NOD'  /* VOQUtils adds the status's phrase */
  say 'The request could not be read:' why
  exit 0
end
call VOQUtils '-CT text/plain'
call VOQQEnv
exit 0
