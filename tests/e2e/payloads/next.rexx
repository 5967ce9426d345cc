#!/usr/bin/regina
/* A redirect to whatever ?next= names, with no check of the target at
   all: VOQEscape's quoting alone keeps the value one value. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQParse '-F'
if VOQUtils("-V -S 302 -R Found -U" VOQEscape(voq.next, 'O') "-CT text/plain") <> 0 then do
  refusal = voq_msgi voq_mtxt
  call VOQUtils "-V -S 400 -R 'Bad Request' -CT text/plain"
  say refusal
end
exit 0
