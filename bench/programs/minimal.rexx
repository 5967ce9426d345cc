/* An empty program that loads a package of empty functions making VOQLoad's
   interpreter calls: the interpreter's own share of loading. */
call RxFuncAdd 'MinLoad', 'Minimal', 'MinLoad'
call MinLoad
exit 0
