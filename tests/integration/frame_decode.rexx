/* VOQDecode and VOQEscape's kind J in the real interpreter: percent-encoding
   read back, every byte through a round trip, results of any length with
   '00'x inside, JSON text that a script block can hold, and the messages. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

all = xrange('00'x, 'ff'x)

call 'check' 'kind U keeps a plus', VOQDecode('a+b%20c'), 'a+b c'
call 'check' 'kind U by default, as U', VOQDecode('a+b%20c', 'u'), 'a+b c'
call 'check' 'kind F: a plus is a space', VOQDecode('a+b%20c', 'F'), 'a b c'
call 'check' 'kind F: %2B is a plus', VOQDecode('%2B+%2b', 'Form'), '+ +'
call 'check' 'a cookie value as sent', VOQDecode('abc%3Bdef%3D1'), 'abc;def=1'
call 'check' 'a "%" without two digits stays', VOQDecode('100% %G1 %%41 %4'), '100% %G1 %A %4'
call 'check' 'decoded once only', VOQDecode('%2541'), '%41'
call 'check' 'message 0 after success', voq_msgi voq_retc voq_mtxt, 'VOQVOQ000I 0 OK!'

call 'check' 'every byte back through kind U', VOQDecode(VOQEscape(all, 'U')) == all, 1
call 'check' 'every byte back through kind F', VOQDecode(VOQEscape(all, 'U'), 'F') == all, 1
call 'check' 'bytes that are no escape stay', VOQDecode(all) == all, 1
call 'check' "'00'x decoded", c2x(VOQDecode('a%00b')), '610062'
long = copies('%00', 100000)
call 'check' 'a long result whole', VOQDecode(long) == copies('00'x, 100000), 1
call 'check' 'one just over the buffer', length(VOQDecode(copies('+', 257), 'F')), 257

call 'check' 'no argument', VOQDecode(), '8'
call 'check' 'no argument message', voq_msgi voq_mtxt, 'VOQSWP017E VOQDecode requires 1 or 2 argument(s).'
call 'check' 'three arguments', VOQDecode('a', 'U', 'x') voq_msgi, '8 VOQSWP017E'
call 'check' 'the text omitted', VOQDecode(, 'U') voq_msgi, '8 VOQSWP017E'
call 'check' 'unknown kind', VOQDecode('a', 'H'), '8'
call 'check' 'unknown kind message', voq_msgi voq_retc voq_mtxt, 'VOQCNT034E 8 The second argument "H" is invalid'

/* Kind J. */
call 'check' 'J: quotes, backslash, controls', ,
  VOQEscape('say "hi"\' || '0a09'x || 'x' || '01'x, 'J'), 'say \"hi\"\\\n\tx\u0001'
call 'check' 'J: safe in a script block', VOQEscape('</script><!--&''', 'j'), ,
  '\u003c/script\u003e\u003c!--\u0026\u0027'
call 'check' 'J: UTF-8 passes, DEL too', c2x(VOQEscape('caf' || 'C3A9'x || ' ' || 'F09F9880'x || '7F'x, 'J')), ,
  c2x('caf' || 'C3A9'x || ' ' || 'F09F9880'x || '7F'x)
call 'check' 'J: U+2028 and U+2029', VOQEscape('a' || 'E280A8'x || 'b' || 'E280A9'x, 'J'), 'a\u2028b\u2029'
call 'check' 'J: each ill-formed stretch one replacement', VOQEscape('FFFEC328'x, 'J'), '\ufffd\ufffd\ufffd('
call 'check' 'J: a cut sequence before a quote', VOQEscape('E180'x || '"', 'J'), '\ufffd\"'
call 'check' 'J: overlong and surrogate', VOQEscape('C0AF'x || 'EDA080'x, 'J'), copies('\ufffd', 5)
json = VOQEscape(all, 'J')
call 'check' 'J: every byte, whole', length(json), 1058
call 'check' 'J: every byte, its start', left(json, 18), '\u0000\u0001\u0002'
call 'check' 'J: every byte, its end: 80 to FF each one replacement', right(json, 2 + 6 * 128), '~' || '7f'x || copies('\ufffd', 128)
call 'check' 'J: a long result of zero bytes', VOQEscape(copies('00'x, 10000), 'J') == copies('\u0000', 10000), 1
call 'check' 'J: message 0', voq_msgi, 'VOQVOQ000I'

/* The session cookie's value, read back. */
call 'check' 'a cookie value VOQEscape wrote, read back', ,
  VOQDecode(VOQEscape('Ann; x=1 %41 "q"', 'U')), 'Ann; x=1 %41 "q"'
exit 0
