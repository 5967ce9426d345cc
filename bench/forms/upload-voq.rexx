#!/usr/bin/regina
/* A 1 MB file upload with a title: the file stored, its size printed. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
rc = VOQParse('-F')
say "Content-Type: text/plain"
say ''
say 'title' voq.title
say 'file' voq.photo voq.photo.size
