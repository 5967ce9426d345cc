/* VOQCount and the swap functions in one process, as a CGI program sees them. */
drive = value('TEST_SCRATCH', , 'ENVIRONMENT')
'mkdir -p' drive'/VOQ/SWAP'
call value 'VOQ_DRIVE', drive, 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
/* Run over the file, and over Redis (VOQ_TEST_STORE): the same results. */
in_store = value('VOQ_STORE', , 'ENVIRONMENT') <> ''

/* Argument checks come before the file. */
call 'check' 'no name', VOQCount(), '8'
call 'check' 'no name message', voq_msgi voq_retc voq_mtxt, 'VOQCNT032E 8 Counter name is required'
call 'check' 'empty name', VOQCount(''), '8'
call 'check' 'second argument too long', VOQCount('HITS', 'Createxxxxxxxxxx'), '8'
call 'check' 'too long message', voq_mtxt, 'Second argument too long'
call 'check' 'minus one', VOQCount('HITS', '-1'), '8'
call 'check' 'minus one message', voq_mtxt, 'The second argument "-" is invalid'
call 'check' 'xyz', VOQCount('HITS', 'xyz'), '8'
call 'check' 'xyz message', voq_mtxt, 'The second argument "X" is invalid'
call 'check' 'increment past 32 bits', VOQCount('HITS', '2147483648'), '8'
call 'check' 'increment past 32 bits message', voq_mtxt, 'The second argument "2147483648" is invalid'

/* No counters file yet: the table starts empty. */
call 'check' 'add to a missing counter', VOQCount('hits'), '8'
call 'check' 'missing message', voq_mtxt, 'Counter HITS does not exist.'
call 'check' 'create', VOQCount('hits', 'Create'), '0'
call 'check' 'create message', voq_msgi voq_retc voq_mtxt, 'VOQVOQ000I 0 OK!'
call 'check' 'creating does not save', stream(drive'/VOQ/COUNTERS', 'c', 'query exists'), ''
if in_store then do
  'grep -q hiredis /proc/$PPID/maps'
  call 'check' 'the store maps its client library', rc, 0
end
call 'check' 'create again', VOQCount('HITS', 'c'), '8'
call 'check' 'create again message', voq_mtxt, 'Counter HITS already exists.'
call 'check' 'a new counter reads 0', VOQCount('Hits', 'read'), '0'
call 'check' 'first addition saves', VOQCount('HITS'), '0'
if \in_store then call 'check' 'the file holds 64 records', stream(drive'/VOQ/COUNTERS', 'c', 'query size'), 4608
else call 'check' 'no counters file beside the store', stream(drive'/VOQ/COUNTERS', 'c', 'query exists'), ''
call 'check' 'add digits', VOQCount('hits', '41'), '0'
call 'check' 'read', VOQCount('hits', 'R'), '42'
call 'check' 'three arguments add one', VOQCount('hits', 'R', 'x'), '0'
call 'check' 'read after three', VOQCount('hits', 'R'), '43'
call 'check' 'save', VOQCount('hits', 'Save'), '0'
call 'check' 'delete', VOQCount('hits', 'DELETE'), '0'
call 'check' 'deleted', VOQCount('hits', 'R'), '8'

/* Names: at most 64 characters, never cut into another name. */
name64 = copies('n', 64)
call 'check' '64 characters', VOQCount(name64, 'C'), '0'
call 'check' '65 characters', VOQCount(name64'x', 'R'), '8'
call 'check' '65 characters message', voq_mtxt, 'Counter name is required'
call 'check' 'the 64 stays', VOQCount(translate(name64), 'R'), '0'

/* The table holds 64 counters. */
do i = 2 to 64
  call VOQCount 'C'i, 'C'
end
call 'check' '65th counter', VOQCount('C65', 'C'), '8'
call 'check' '65th counter message', voq_msgi voq_mtxt, 'VOQCNT036E All counters are in use.'
call 'check' 'free a slot', VOQCount('C10', 'D'), '0'
call 'check' 'then it fits', VOQCount('C65', 'C'), '0'

/* A total stops at the largest number the file holds. */
call 'check' 'near the ceiling', VOQCount('C65', '2147483647'), '0'
call VOQCount 'C65', '5'
call 'check' 'at the ceiling', VOQCount('C65', 'R'), '2147483647'

/* A program that counted in the file maps no client library. */
'grep -q hiredis /proc/$PPID/maps'
call 'check' 'the client library is mapped only for a store', rc, word('1 0', in_store + 1)

/* The swap functions. */
voq_msgi = 'kept'
call 'check' 'swap in', VOQSwapIn('a', 'b'), ''
call 'check' 'swap out', VOQSwapOut(), ''
call 'check' 'swap leaves the message', voq_msgi, 'kept'
call RxFuncAdd 'SwapCreate', 'VOQServ', 'VOQSWAPCREATE'
call RxFuncAdd 'SwapPurge', 'VOQServ', 'VOQSWAPPURGE'
call 'check' 'swap purge', SwapPurge(1, 2, 3), ''
call 'check' 'no control block', SwapCreate(), ''
call 'check' 'no control block message', voq_msgi, 'kept'
call charout drive'/VOQ/SWAP/SCB', 'control block'
call stream drive'/VOQ/SWAP/SCB', 'c', 'close'
call 'check' 'a control block', SwapCreate(), ''
call 'check' 'a control block message', voq_msgi, 'kept'
'rm' drive'/VOQ/SWAP/SCB'
'touch' drive'/VOQ/SWAP/SCB'
call 'check' 'an empty control block', SwapCreate(), '12'
call 'check' 'an empty control block message', voq_msgi voq_mtxt, 'VOQVOQ039S Unable to allocate memory'
'rm' drive'/VOQ/SWAP/SCB'
'mkdir' drive'/VOQ/SWAP/SCB'
call 'check' 'an unreadable control block', SwapCreate(), '12'
call 'check' 'an unreadable control block message', voq_mtxt, 'Unable to open the' drive'\VOQ\SWAP\SCB file.'
