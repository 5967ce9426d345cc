options NOEXT_COMMANDS_AS_FUNCS
/* VOQParse on request bodies, in the real interpreter. Standard input holds
   one body per line; each case announces the length of its part of it, since
   the rest of an announced body is read and dropped. */
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
lf = '0a'x

/* -I publishes the body as a GET would carry it; VOQQMethod and VOQQEnv see
   that. The line feed ends the read and stays in the data. */
call value 'REQUEST_METHOD', 'POST', 'ENVIRONMENT'
call value 'CONTENT_LENGTH', '15', 'ENVIRONMENT'
call 'check' '-I', VOQParse('-I -F -K'), '0'
call 'check' '-I QUERY_CONTENTS', value('QUERY_CONTENTS', , 'ENVIRONMENT'), 'a=J%41NE+X&b=2'lf
call 'check' '-I REQUEST_METHOD', value('REQUEST_METHOD', , 'ENVIRONMENT'), 'GET'
call 'check' '-I decoded', voq.a, 'JANE X'
call 'check' 'the line feed ends the last value', voq.b, '2'lf
call 'check' 'VOQQMethod after -I', VOQQMethod(), 'GET'
call 'check' 'VOQQEnv after -I', VOQQEnv('env'), '0'
call 'check' 'VOQQEnv method after -I', env.request_method, 'GET'
call 'check' 'VOQQEnv length after -I', env.content_length, '15'
call 'check' 'VOQQEnv query string after -I', env.query_string, ''
call 'check' 'VOQQEnv message', voq_msgi, 'VOQVOQ000I'
call value 'REQUEST_METHOD', 'POST', 'ENVIRONMENT'

/* A length shorter than the line reads that many characters. */
drop voq.
call value 'CONTENT_LENGTH', '3', 'ENVIRONMENT'
call 'check' 'length 3', VOQParse(), '0'
call 'check' 'length 3 read', voq.0 voq.1, '1 C=3'
drop voq.
call value 'CONTENT_LENGTH', '5', 'ENVIRONMENT'
call VOQParse
call 'check' 'the rest of the line', voq.0 voq.1 c2x(voq.2), '2  443D340A'

/* A negative length is refused and reads nothing; a length that is no
   number reads nothing. */
drop voq.
call value 'CONTENT_LENGTH', '-1', 'ENVIRONMENT'
call 'check' 'length -1', VOQParse(), '8'
call 'check' 'length -1 message', voq_msgi voq_retc, 'VOQUTI021E 8'
drop voq.
call value 'CONTENT_LENGTH', 'abc', 'ENVIRONMENT'
call 'check' 'length abc is 0', VOQParse(), '0'
call 'check' 'length abc reads nothing', voq.0 '['voq.1']', '1 []'

/* The longest body: 4096 characters, the line feed left behind. */
drop voq.
call value 'CONTENT_LENGTH', '4096', 'ENVIRONMENT'
call 'check' 'length 4096', VOQParse(), '0'
call 'check' 'length 4096 read', voq.0 length(voq.v), '1 4094'
drop voq.
call value 'CONTENT_LENGTH', '1', 'ENVIRONMENT'
call VOQParse
call 'check' 'the line feed left behind', c2x(voq.1), '0A'

/* Lower-case "get" reads the body. */
drop voq.
call value 'REQUEST_METHOD', 'get', 'ENVIRONMENT'
call value 'CONTENT_LENGTH', '8', 'ENVIRONMENT'
call value 'QUERY_STRING', 'q=1', 'ENVIRONMENT'
call 'check' 'lower-case get', VOQParse(), '0'
call 'check' 'lower-case get read the body', voq.g voq.q, 'lower'lf 'VOQ.Q'
call value 'REQUEST_METHOD', 'POST', 'ENVIRONMENT'

/* Repeated names. */
drop voq.
call value 'CONTENT_LENGTH', '12', 'ENVIRONMENT'
call VOQParse
call 'check' 'repeated names', voq.r, '1'lf'2'lf'3'lf
call 'check' 'repeated names in the list', voq.0 voq.3, '3 R=3'lf

/* A first line shorter than the length is all that is decoded; the rest of
   the body is read and dropped. */
drop voq.
call value 'CONTENT_LENGTH', '15', 'ENVIRONMENT'
call VOQParse
call 'check' 'short first line', voq.0 voq.s voq.t, '1 short'lf 'VOQ.T'

/* A body announced as longer than 4096 characters is refused, and read and
   dropped all the same (4097 characters here, then the next line). A length
   is a whole number: 65536 is no longer read as 0. */
drop voq.
call value 'CONTENT_LENGTH', '4097', 'ENVIRONMENT'
call 'check' 'length 4097', VOQParse(), '8'
call 'check' 'length 4097 message', voq_msgi voq_retc, 'VOQUTI021E 8'
call 'check' 'length 4097 text', voq_mtxt, 'VOQUtils requires at least one argument.'
call 'check' 'length 4097 set nothing', voq.0 voq.z, '0 VOQ.Z'
drop voq.
call value 'CONTENT_LENGTH', '65536', 'ENVIRONMENT'
call 'check' 'length 65536', VOQParse(), '8'

/* The end of input: nothing to read. */
drop voq.
call value 'CONTENT_LENGTH', '10', 'ENVIRONMENT'
call 'check' 'end of input', VOQParse(), '0'
call 'check' 'end of input element', voq.0 '['voq.1']', '1 []'
