options NOEXT_COMMANDS_AS_FUNCS
/* VOQParse on GET requests, in the real interpreter. Each case drops the
   stem VOQ. first, which removes the marker VOQ.0 with it. */
options NOEXT_COMMANDS_AS_FUNCS
parse version interpreter .
oorexx = pos('ooRexx', interpreter) > 0
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call value 'REQUEST_METHOD', 'GET', 'ENVIRONMENT'

/* Both layouts, repeated names, the order of the list. */
call value 'QUERY_STRING', 'name=J%41NE+DOE&colour=red&Colour=blue&empty=&flag', 'ENVIRONMENT'
call 'check' 'default call', VOQParse(), '0'
call 'check' 'count', voq.0, '5'
call 'check' 'element 1', voq.1, 'NAME=JANE DOE'
call 'check' 'element 4', voq.4, 'EMPTY'
call 'check' 'element 5', voq.5, 'FLAG'
call 'check' 'field', voq.name, 'JANE DOE'
call 'check' 'repeated names join by line feeds', c2x(voq.colour), c2x('red'||'0a'x||'blue')
call 'check' 'empty field', voq.empty, ''
call 'check' 'field without a value', voq.flag, ''
call 'check' 'success sets no message', symbol('VOQ_MSGI'), 'VAR'
call 'check' 'the message of VOQLoad stays', voq_msgi, 'VOQLDF003I'

/* The marker. */
call 'check' 'second call refused', VOQParse(), '4'
call 'check' 'second call message', voq_msgi voq_retc, 'VOQPAR006W 4'
call 'check' 'second call text', voq_mtxt, 'VOQParse has already been called from this CGI application. Request is ignored.'
call 'check' 'second call changed nothing', voq.0 voq.name, '5 JANE DOE'
call 'check' 'bad option before the marker', VOQParse('-x'), '8'
call 'check' 'bad option text', voq_mtxt, 'Option -x not supported.'

/* Names with "+" and "%": the interpreter refuses such a field, the list
   keeps it. */
drop voq.
call value 'QUERY_STRING', 'first+name=Ann&a%41=1&x.y=2', 'ENVIRONMENT'
call 'check' 'odd names', VOQParse(), '0'
call 'check' 'plus in a name is kept in the list', voq.1, 'FIRST+NAME=Ann'
call 'check' 'percent in a name is kept in the list', voq.2, 'A%41=1'
/* Whether such a name is a variable is the interpreter's to say: Regina
   refuses a tail with "+" or "%", ooRexx takes any tail. */
t = 'FIRST+NAME'
call 'check' 'plus field as the interpreter takes it', voq.t, word('VOQ.FIRST+NAME Ann', 1 + oorexx)
t = 'A%41'
call 'check' 'percent field as the interpreter takes it', voq.t, word('VOQ.A%41 1', 1 + oorexx)
t = 'X.Y'
call 'check' 'a dotted name sets no variable', symbol('VOQ.X.Y'), 'LIT'

/* An empty query string: one empty element, and no value for the stem. */
drop voq.
call value 'QUERY_STRING', '', 'ENVIRONMENT'
call 'check' 'empty query', VOQParse(), '0'
call 'check' 'empty query count', voq.0, '1'
call 'check' 'empty query element', voq.1, ''
call 'check' 'the stem itself is not set', voq.2 voq.other, 'VOQ.2 VOQ.OTHER'
n = 0
do i = 1 to voq.0; n = n + 1; end
call 'check' 'a loop to voq.0', n, '1'

/* Elements with empty names keep the stem's other variables. */
drop voq.
keep.1 = 'kept'
call value 'QUERY_STRING', '=x&&=&a=1', 'ENVIRONMENT'
call 'check' 'empty names', VOQParse('', 'keep'), '0'
call 'check' 'empty names count', keep.0, '4'
call 'check' 'empty name element', keep.1, '=x'
call 'check' 'the stem is dropped, not overwritten', keep.other, 'KEEP.OTHER'
call 'check' 'the field beside them', keep.a, '1'
call 'check' 'the marker is VOQ.0', voq.0, '0'

/* Options. */
call value 'QUERY_STRING', 'a=1&b=2', 'ENVIRONMENT'
drop voq.
call 'check' '-K only', VOQParse('-k'), '0'
call 'check' '-K only list', voq.0 voq.2, '2 B=2'
call 'check' '-K only no fields', voq.a, 'VOQ.A'
drop voq.
call 'check' '-FK is -F', VOQParse('-FK'), '0'
call 'check' '-FK marker', voq.0 voq.a voq.1, '0 1 VOQ.1'
drop voq.
call 'check' 'no options', VOQParse('F K'), '0'
call 'check' 'no options sets only the marker', voq.0 voq.1 voq.a, '0 VOQ.1 VOQ.A'
drop voq.
call 'check' 'lone dash', VOQParse('-F -'), '8'
call 'check' 'lone dash text', voq_mtxt, 'Option - not supported.'
call 'check' 'lone dash leaves no marker', symbol('VOQ.0'), 'LIT'
call 'check' 'double dash', VOQParse('--F'), '8'
call 'check' 'double dash text', voq_mtxt, 'Option -- not supported.'

/* Two arguments: argument 1 is not examined, the stem is dropped first. */
drop voq.
form.old = 'x'
call 'check' 'stem argument', VOQParse('-X', 'form'), '0'
call 'check' 'stem dropped', form.old, 'FORM.OLD'
call 'check' 'stem filled', form.0 form.1 form.b, '2 A=1 2'
call 'check' 'marker beside it', voq.0, '0'
drop voq.
voq.old = 'x'
call 'check' 'default stem by =', VOQParse('', '='), '0'
call 'check' 'default stem dropped', voq.old, 'VOQ.OLD'
call 'check' 'the list count replaces the marker', voq.0, '2'
drop voq.
call 'check' 'invalid stem', VOQParse('', 'a.b'), '8'
call 'check' 'invalid stem text', voq_mtxt, 'Invalid stem "A.B" specified'
call 'check' 'invalid stem leaves the marker', voq.0, '0'
drop voq.
call 'check' 'long stem', VOQParse('', 'averyveryverylon'), '8'
call 'check' 'long stem text', voq_mtxt, 'Stem averyveryverylon too long.'

/* Three arguments: the default stem, not dropped. */
drop voq.
voq.old = 'x'
call 'check' 'three arguments', VOQParse('-X', 'form', 'z'), '0'
call 'check' 'three arguments fill VOQ.', voq.old voq.0 voq.a, 'x 2 1'

/* A field named 0 never replaces the list's count, nor 1 its first element. */
drop voq.
call value 'QUERY_STRING', '0=999999999&1=one&a=1', 'ENVIRONMENT'
call VOQParse
call 'check' 'field named 0', voq.0 voq.1 voq.a, '3 0=999999999 1'

/* %00 ends a value; a "%" without two hex digits after it stays, and so
   does what follows it. */
drop voq.
call value 'QUERY_STRING', 'a=x%00y&b=100%&c=%zz!&d=%4&e=%4g&f=%+41', 'ENVIRONMENT'
call VOQParse
call 'check' 'decoded zero byte', voq.a voq.1, 'x A=x'
call 'check' 'percent at the end', voq.b, '100%'
call 'check' 'percent without hex digits', voq.c, '%zz!'
call 'check' 'percent and one digit', voq.d, '%4'
call 'check' 'percent and a digit and a letter', voq.e, '%4g'
call 'check' 'percent and a plus', voq.f, '% 41'

/* The longest query string, and one longer. */
drop voq.
call value 'QUERY_STRING', 'a='copies('v', 4094), 'ENVIRONMENT'
call 'check' 'query of 4096', VOQParse(), '0'
call 'check' 'query of 4096 value', length(voq.a), '4094'
drop voq.
call value 'QUERY_STRING', 'a='copies('v', 4095), 'ENVIRONMENT'
call 'check' 'query of 4097', VOQParse(), '8'
call 'check' 'query of 4097 message', voq_msgi, 'VOQUTI021E'
call 'check' 'query of 4097 sets nothing', voq.0 voq.a, '0 VOQ.A'

/* A field name longer than 272 characters with its stem is skipped. */
drop voq.
call value 'QUERY_STRING', copies('n', 268)'=1&'copies('m', 269)'=2', 'ENVIRONMENT'
call VOQParse
t = copies('N', 268)
/* ooRexx takes no variable name longer than 250 characters. */
if oorexx then call 'check' 'name of 272 with its stem refused by the interpreter', voq.t, 'VOQ.'t
else call 'check' 'name of 272 with its stem', voq.t, '1'
t = copies('M', 269)
call 'check' 'name of 273 with its stem skipped', voq.t, 'VOQ.'t
call 'check' 'the list keeps it', voq.2, t'=2'

/* -I on a GET changes nothing. */
drop voq.
call value 'QUERY_STRING', 'a=1', 'ENVIRONMENT'
call 'check' '-I on GET', VOQParse('-I -F'), '0'
call 'check' '-I on GET no QUERY_CONTENTS', value('QUERY_CONTENTS', , 'ENVIRONMENT'), ''
call 'check' '-I on GET fields', voq.a, '1'
