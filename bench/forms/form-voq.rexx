#!/usr/bin/regina
/* A large urlencoded form: every field read, the sizes printed. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
rc = VOQParse('-K -F')
bytes = 0
do i = 1 to voq.0
  parse var voq.i name '=' .
  bytes = bytes + length(value('VOQ.'name))
end
say "Content-Type: text/plain"
say ''
say 'fields' voq.0
say 'notes' length(voq.notes)
