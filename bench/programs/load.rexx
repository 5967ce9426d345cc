/* An empty program that loads the package, and nothing more. */
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
exit 0
