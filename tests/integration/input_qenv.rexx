/* VOQQEnv with a stem, in the real interpreter. */
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call value 'QUERY_STRING', 'a=1', 'ENVIRONMENT'
call value 'CONTENT_TYPE', '', 'ENVIRONMENT'
call value 'REQUEST_METHOD', 'GET', 'ENVIRONMENT'

env.old = 'x'
call 'check' 'stem', VOQQEnv('env'), '0'
call 'check' 'stem message', voq_msgi voq_retc voq_mtxt, 'VOQVOQ000I 0 OK!'
call 'check' 'stem dropped first', env.old, 'ENV.OLD'
call 'check' 'a set variable', env.query_string, 'a=1'
call 'check' 'an empty variable', env.content_type, ''
call 'check' 'an unset variable is empty', env.query_string_unescaped, ''
call 'check' 'the method', env.request_method, 'GET'

/* The default stem drops the marker of VOQParse with everything else. */
call 'check' 'parse', VOQParse(), '0'
call 'check' 'parse field', voq.a, '1'
call 'check' 'default stem', VOQQEnv('='), '0'
call 'check' 'default stem filled', voq.query_string, 'a=1'
call 'check' 'default stem dropped', voq.a symbol('VOQ.0'), 'VOQ.A LIT'
call 'check' 'parse again', VOQParse(), '0'
call 'check' 'parse again field', voq.a, '1'

/* Refused stems change nothing. */
call 'check' 'invalid stem', VOQQEnv('e.x'), '8'
call 'check' 'invalid stem text', voq_mtxt, 'Invalid stem "E.X" specified'
call 'check' 'digit stem', VOQQEnv('1env'), '8'
call 'check' 'long stem', VOQQEnv('averyveryverylon'), '8'
call 'check' 'long stem text', voq_mtxt, 'Stem averyveryverylon too long.'
call 'check' 'nothing dropped', env.query_string voq.a, 'a=1 1'

/* Two or more arguments: the default stem, undropped, and no report. */
call value 'QUERY_STRING', 'b=2', 'ENVIRONMENT'
call 'check' 'two arguments', VOQQEnv('other', 'x'), '0'
call 'check' 'two arguments fill VOQ.', voq.query_string, 'b=2'
call 'check' 'two arguments keep the rest of VOQ.', voq.a voq.0, '1 1'
call 'check' 'two arguments take no stem', other.query_string, 'OTHER.QUERY_STRING'
