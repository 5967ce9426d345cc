/* A program that never calls VOQLoad finds pages under the built-in
   document root, even with DOCUMENT_ROOT set. */
call value 'DOCUMENT_ROOT', value('TEST_DIR',, 'ENVIRONMENT')'/fixtures/output', 'ENVIRONMENT'
call RxFuncAdd 'VOQOut', 'VOQServ', 'VOQOut'
call 'check' 'default root', VOQOut('index.html'), '8'
call 'check' 'default root message', voq_mtxt, 'Unable to open C:\WWW\HTML\INDEX.HTML.'
