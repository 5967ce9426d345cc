/* VOQAssign and VOQQMethod as a program sees them. */
options NOEXT_COMMANDS_AS_FUNCS
parse version interpreter .
oorexx = pos('ooRexx', interpreter) > 0
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

call 'check' 'assign result', VOQAssign('X', 'hello'), '0'
call 'check' 'assign value', x, 'hello'
call 'check' 'assign message', voq_msgi voq_retc voq_mtxt, 'VOQVOQ000I 0 OK!'
call VOQAssign 'X', ''
call 'check' 'assign empty value', x, ''
call VOQAssign 'X', 'a'||'00'x||'b'
call 'check' 'assign keeps zero bytes', c2x(x), '610062'
name = 'COMPUTED.'||'7'
call VOQAssign name, 'seven'
call 'check' 'assign to a computed compound name', computed.7, 'seven'

call 'check' 'one argument', VOQAssign('Y'), '8'
call 'check' 'one argument text', voq_mtxt, 'VOQAssign requires two arguments.'
call 'check' 'three arguments', VOQAssign('Y', 'a', 'b'), '8'
call 'check' 'nothing set', symbol('Y'), 'LIT'
/* A name no program could read is refused, though the interpreter would
   take some of them; stems and compound names are names. */
call 'check' 'a name that starts with a digit', VOQAssign('1abc', 'x'), '8'
call 'check' 'a name that starts with a digit text', voq_mtxt, '1abc is not a valid variable name.'
call 'check' 'a name that starts with a period', VOQAssign('.abc', 'x') voq_msgi, '8 VOQASS043E'
call 'check' 'a name with a character no symbol holds', VOQAssign('A.B-C', 'x') voq_msgi, '8 VOQASS043E'
call 'check' 'a compound name', VOQAssign('A.B.C', 'abc') a.b.c, '0 abc'
call 'check' 'a numbered element', VOQAssign('A.1', 'a1') a.1, '0 a1'
/* A stem set through the variable pool gives every element its value under
   Regina; ooRexx sets the stem's own value alone. */
call 'check' 'a stem', VOQAssign('S.', 'every') s.anything, '0' word('every S.ANYTHING', 1 + oorexx)
/* # $ @ pass the package's check; Regina takes them, ooRexx refuses them
   itself, with the same message. */
if oorexx then call 'check' 'the interpreter''s extra characters', VOQAssign('#X', 'hash') voq_msgi, '8 VOQASS043E'
else call 'check' 'the interpreter''s extra characters', VOQAssign('#X', 'hash') value('#X'), '0 hash'
call 'check' 'bad name', VOQAssign('abc def', 'v'), '8'
call 'check' 'bad name text', voq_mtxt, 'abc def is not a valid variable name.'
long = copies('N ', 600)
call 'check' 'long bad name', VOQAssign(long, 'v'), '8'
call 'check' 'long bad name text', voq_mtxt, long 'is not a valid variable name.'

call 'check' 'method not set', VOQQMethod(), '8'
call 'check' 'method not set text', voq_mtxt, 'REQUEST_METHOD Environment variable not available.'
call value 'REQUEST_METHOD', 'POST', 'ENVIRONMENT'
call 'check' 'method', VOQQMethod(), 'POST'
call 'check' 'method message', voq_msgi, 'VOQVOQ000I'
call 'check' 'method equal', VOQQMethod('POST'), '1'
call 'check' 'method case', VOQQMethod('post'), '0'
call 'check' 'method other', VOQQMethod('GET'), '0'
call 'check' 'method two arguments', VOQQMethod('GET', 'x'), 'POST'
call value 'REQUEST_METHOD', '', 'ENVIRONMENT'
call 'check' 'empty method', VOQQMethod(), ''
call 'check' 'empty method equal', VOQQMethod(''), '1'
call value 'REQUEST_METHOD', copies('M', 300), 'ENVIRONMENT'
call 'check' 'long method is cut to 256', VOQQMethod(), copies('M', 256)
