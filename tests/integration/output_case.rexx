options NOEXT_COMMANDS_AS_FUNCS
/* Pages whose names differ only in case, in the real interpreter: each name
   the program writes opens the page of exactly that name; a name that none
   has exactly opens the first match in byte order. */
root = value('TEST_SCRATCH',, 'ENVIRONMENT')
call value 'DOCUMENT_ROOT', root, 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call Page 'amb.html', 'small'
call Page 'Amb.html', 'capital'
call Page 'aMB.HTML', 'mixed'
call 'check' 'amb.html', Stored('amb.html'), 'small'
call 'check' 'Amb.html', Stored('Amb.html'), 'capital'
call 'check' 'aMB.HTML', Stored('aMB.HTML'), 'mixed'
call 'check' 'AMB.HTML: none exactly, the first in byte order', Stored('AMB.HTML'), 'capital'
call 'check' 'a missing page shows the name upper-cased', VOQOut('none.html') voq_mtxt, ,
  '8 Unable to open' root'\NONE.HTML.'
exit 0

Page: procedure
  parse arg name, text
  file = value('TEST_SCRATCH',, 'ENVIRONMENT')'/'name
  call lineout file, text
  call lineout file
  return

Stored: procedure
  parse arg name
  if VOQOut(name, 'LINES') <> 0 then return 'message' voq_msgi
  return lines.1
