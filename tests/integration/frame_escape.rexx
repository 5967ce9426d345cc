/* VOQEscape in the real interpreter: its three kinds over every byte, a
   result of any length delivered whole, and its messages. And what the
   option at the top of every program is for: a name that is no function is
   error 43, never a command. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

all = xrange('00'x, 'ff'x)
call 'check' 'HTML by default', VOQEscape('<a href="x">Tom & Jerry''s</a>'), ,
  '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;'
call 'check' 'message 0 after success', voq_msgi voq_retc voq_mtxt, 'VOQVOQ000I 0 OK!'
kept = all
do while verify(kept, '&<>"''', 'M') > 0
  p = verify(kept, '&<>"''', 'M')
  kept = delstr(kept, p, 1)
end
html = VOQEscape(all, 'h')
call 'check' 'HTML: every other byte as it is, NUL and 80-FF included', ,
  changestr('&#39;', changestr('&quot;', changestr('&gt;', changestr('&lt;', changestr('&amp;', html, ''), ''), ''), ''), ''), kept
call 'check' 'HTML: the whole result', length(html), 251 + length('&amp;&lt;&gt;&quot;&#39;')

url = VOQEscape(all, 'U')
call 'check' 'URL: 66 bytes kept, the rest as %XX', length(url), 66 + 3 * 190
decoded = ''
do i = 1 to length(url)
  if substr(url, i, 1) == '%' then do
    decoded = decoded || x2c(substr(url, i + 1, 2))
    i = i + 2
  end
  else decoded = decoded || substr(url, i, 1)
end
call 'check' 'URL: decodes to every byte', decoded == all, 1
call 'check' 'URL: upper-case hex, blank as %20', VOQEscape('a b/'||'e9'x||'~', 'url'), 'a%20b%2F%E9~'
call 'check' 'option value', VOQEscape("x' -U 'https://evil.example/", 'O'), "'x'' -U ''https://evil.example/'"
call 'check' 'option value with FF', c2x(VOQEscape('a'||'ff'x, 'o')), '2761' || 'FF' || '27'
call 'check' 'option value with NUL is refused', VOQEscape('a'||'00ff'x, 'o') voq_msgi, '8 VOQESC059E'

long = copies('<', 100000)
call 'check' 'a long result whole', VOQEscape(long) == copies('&lt;', 100000), 1
call 'check' 'one just over the buffer', length(VOQEscape(copies('&', 52))), 260

call 'check' 'no argument', VOQEscape(), '8'
call 'check' 'no argument message', voq_msgi voq_mtxt, 'VOQSWP017E VOQEscape requires 1 or 2 argument(s).'
call 'check' 'three arguments', VOQEscape('a', 'H', 'x'), '8'
call 'check' 'unknown kind', VOQEscape('a', 'X'), '8'
call 'check' 'unknown kind message', voq_msgi voq_retc voq_mtxt, 'VOQCNT034E 8 The second argument "X" is invalid'

/* A name that is no function: with the option, error 43 and no command. */
signal on syntax name NotFound
call value 'VOQ_MARK', '', 'ENVIRONMENT'
x = NoSuchRoutine('echo INJECTED >&2; VOQ_MARK=ran')
call 'check' 'an unknown name runs nothing', 'it returned', 'error 43'
exit 0
NotFound:
  call 'check' 'an unknown name is error 43, routine not found', rc, 43
  exit 0
