/* An empty program that loads a package of empty functions only. */
call RxFuncAdd 'MinLoad', 'Minimal', 'MinLoad'
call MinLoad
exit 0
