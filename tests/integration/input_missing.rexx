/* VOQParse when the CGI variables it needs are not set: the runner starts
   the program without any of them, and a REXX program cannot unset one. */
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

call 'check' 'no method', VOQParse(), '12'
call 'check' 'no method message', voq_msgi voq_retc, 'VOQPAR008S 12'
call 'check' 'no method text', voq_mtxt, 'The REQUEST_METHOD environment variable does not exist.'
call 'check' 'a failed call leaves the marker', voq.0, '0'
call 'check' 'the marker refuses the next call', VOQParse(), '4'

drop voq.
call value 'REQUEST_METHOD', 'GET', 'ENVIRONMENT'
call value 'QUERY_CONTENTS', 'a=1', 'ENVIRONMENT'
call 'check' 'GET without a query string', VOQParse(), '12'
call 'check' 'GET without a query string message', voq_msgi, 'VOQPAR007S'
call 'check' 'GET without a query string text', voq_mtxt, ,
  'Request method is GET but the QUERY_CONTENTS environment variable does not exist!'

drop voq.
call value 'REQUEST_METHOD', 'POST', 'ENVIRONMENT'
call 'check' 'POST without a length', VOQParse(), '8'
call 'check' 'POST without a length message', voq_msgi, 'VOQQME020E'
call 'check' 'POST without a length text', voq_mtxt, 'REQUEST_METHOD Environment variable not available.'

/* Lower-case "get" takes the body path, whatever the query string holds. */
drop voq.
call value 'REQUEST_METHOD', 'get', 'ENVIRONMENT'
call value 'QUERY_STRING', 'a=1', 'ENVIRONMENT'
call 'check' 'lower-case get needs a length', VOQParse(), '8'
call 'check' 'lower-case get message', voq_msgi, 'VOQQME020E'
call 'check' 'lower-case get read no query string', voq.a, 'VOQ.A'

/* With the stem "=" the drop removes the marker again. */
drop voq.
call value 'REQUEST_METHOD', 'POST', 'ENVIRONMENT'
call 'check' 'failed call with the default stem', VOQParse('', '='), '8'
call 'check' 'no marker remains', symbol('VOQ.0'), 'LIT'
