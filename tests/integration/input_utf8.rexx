/* VOQParse's -U and VOQ_HTTP in the real interpreter: a GET at a time,
   the marker dropped between calls. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call value 'REQUEST_METHOD', 'GET', 'ENVIRONMENT'

/* query, cookie header, result, VOQ_HTTP, what the call set or refused */
call Try 'name=Ren%C3%A9e', '', '0', '200', 'NAME=Ren'||'C3A9'x||'e'
call Try 'name=%F0%9F%98%80', '', '0', '200', 'NAME='||'F09F9880'x
call Try '%FF=1', 'sid=%FF', '0', '200', '%FF=1'
call Try 'name=%FF%FE%C3%28', '', '8', '400', 'field NAME'
call Try 'name=%C0%80', '', '8', '400', 'field NAME'
call Try 'name=%ED%A0%80', '', '8', '400', 'field NAME'
call Try 'name=%F4%90%80%80', '', '8', '400', 'field NAME'
call Try 'name=%E2%82', '', '8', '400', 'field NAME'
call Try 'name=x', 'sid='||'C3'x, '8', '400', 'cookie SID'

/* Without -U the same bytes are set as they came. */
drop voq.
call value 'QUERY_STRING', 'name=%FF%FE%C3%28', 'ENVIRONMENT'
call 'check' 'without -U', VOQParse('-F') voq_http c2x(voq.name), '0 200 FFFEC328'

/* A second call leaves VOQ_HTTP as the first set it. */
voq_http = 413
call 'check' 'a second call', VOQParse('-F') voq_msgi voq_http, '4 VOQPAR006W 413'

/* A refusal's status: a query string over the bound. */
drop voq.
call value 'QUERY_STRING', copies('a', 5000), 'ENVIRONMENT'
call 'check' 'too long', VOQParse('-F') voq_msgi voq_http, '8 VOQUTI021E 413'
drop voq.
call 'check' 'a bad option', VOQParse('-Z') voq_http, '8 500'
exit 0

Try: procedure expose voq. voq_msgi voq_mtxt voq_http voq_cookie.
  parse arg query, cookie, code, status, want
  call value 'QUERY_STRING', query, 'ENVIRONMENT'
  call value 'HTTP_COOKIE', cookie, 'ENVIRONMENT'
  drop voq. voq_cookie. voq_msgi voq_mtxt
  got = VOQParse('-U -C -F -K')
  call 'check' query 'result', got, code
  call 'check' query 'VOQ_HTTP', voq_http, status
  if code = 0 then do
    call 'check' query 'element', voq.1, want
    call 'check' query 'cookies', voq_cookie.0, (cookie \== '')
  end
  else do
    call 'check' query 'message', voq_mtxt, 'The form data is not well-formed UTF-8:' want || '.'
    call 'check' query 'nothing set', symbol('VOQ.NAME') symbol('VOQ_COOKIE.0'), 'LIT LIT'
  end
  return
