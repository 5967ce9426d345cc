/* Loading and dropping the package: nothing is printed, every name is
   registered and counted, and a second load or drop behaves. */
options NOEXT_COMMANDS_AS_FUNCS
parse version interpreter .
oorexx = pos('ooRexx', interpreter) > 0
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call 'check' 'first load result', VOQLoad(), '0'
call 'check' 'first load id', voq_msgi, 'VOQLDF003I'
call 'check' 'first load code', voq_retc, '0'
call 'check' 'first load text', voq_mtxt, '20 functions were loaded.'

names = 'VOQAssign VOQCount VOQDrop VOQLoad VOQOut VOQParse VOQQEnv',
        'VOQQMethod VOQSendMail VOQSwapClose VOQSwapIn VOQSwapOpen VOQSwapOut VOQUtils',
        'VOQEscape VOQDecode'
registered = 0
do i = 1 to words(names)
  if RxFuncQuery(word(names, i)) = 0 then registered = registered + 1
end
call 'check' 'every name registered', registered, words(names)

/* The three names without a function of their own: each call is an
   incorrect call, whatever its argument, and runs nothing. */
signal on syntax name no_function
ran = VOQSendMail('a;echo INJECTED')
call 'check' 'VOQSendMail is an incorrect call', 'returned' ran, 'error 40'
no_function:
call 'check' 'VOQSendMail is an incorrect call', 'error' rc, 'error 40'
signal on syntax name no_function_2
ran = VOQSwapOpen()
no_function_2:
call 'check' 'VOQSwapOpen is an incorrect call', 'error' rc, 'error 40'
signal on syntax name no_function_3
call VOQSwapClose 'x'
no_function_3:
call 'check' 'VOQSwapClose is an incorrect call', 'error' rc, 'error 40'
signal off syntax

call 'check' 'second load with arguments', VOQLoad('x', , 'y'), '0'
call 'check' 'second load text', voq_mtxt, '20 functions were loaded.'

call 'check' 'drop result', VOQDrop('ignored'), '0'
call 'check' 'drop id', voq_msgi, 'VOQDRF002I'
call 'check' 'drop text', voq_mtxt, '20 functions were dropped.'
call 'check' 'dropped names are gone', RxFuncQuery('VOQAssign'), 1
/* ooRexx keeps a name the program has called bound after it is dropped. */
call 'check' 'names without a function are gone', RxFuncQuery('VOQSwapOpen'), word('1 0', 1 + oorexx)

/* The package's own drop under another name finds nothing left to drop:
   under ooRexx but the registration of VOQLoad that RxFuncAdd made, which
   its rxapi daemon holds for every process of the user. */
call RxFuncAdd 'DropAgain', 'VOQServ', 'VOQDrop'
call 'check' 'drop with nothing registered', DropAgain(), '0'
call 'check' 'nothing dropped', voq_mtxt, word('0 1', 1 + oorexx) 'functions were dropped.'

call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call 'check' 'load after drop', VOQLoad(), '0'
call 'check' 'load after drop text', voq_mtxt, '20 functions were loaded.'
call 'check' 'drop after reload', VOQDrop(), '0'
call 'check' 'drop after reload text', voq_mtxt, '20 functions were dropped.'
