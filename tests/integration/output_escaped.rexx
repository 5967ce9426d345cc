/* "<&:name>" beside "<&name>" in the real interpreter: the same variable,
   escaped as HTML text or as it is, in one line, from a page file and from
   a text, to standard output and into a stem. A colon starts no variable
   name, so before the escaped form had its meaning such a marker could
   never be fetched: the interpreter itself refuses the name. */
options NOEXT_COMMANDS_AS_FUNCS
call value 'DOCUMENT_ROOT', value('TEST_DIR',, 'ENVIRONMENT')'/fixtures/output', 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

html = '<script>alert("x&y")</script>'
quote = "it's ""quoted"""
name = 'World'
escaped = '&lt;script&gt;alert(&quot;x&amp;y&quot;)&lt;/script&gt;'
line = '<p title="it&#39;s &quot;quoted&quot;">'escaped '|' html '| &lt;&amp;:NOPE&gt; | World</p>'

call VOQOut 'escaped.html', 'page'
call 'check' 'page file into a stem: both forms in one line', page.1, line
call 'check' 'page file into a stem: escaped alone', page.2, escaped
call 'check' 'page file into a stem: count', page.0, 2
call VOQOut '<p><&:html> | <&html> | <&:nope></p>', 'text'
call 'check' 'text into a stem', text.1, '<p>'escaped '|' html '| &lt;&amp;:NOPE&gt;</p>'

/* The interpreter refuses a name that starts with a colon (the package
   refuses it first now; the interpreter did before). */
call 'check' 'a name that starts with a colon', VOQAssign(':HTML', 'x') voq_msgi, '8 VOQASS043E'
call 'check' 'the interpreter has no such variable', symbol(':HTML'), 'BAD'

inner = '<&name>'
call VOQOut '<&:inner><&inner>', 'inner'
call 'check' 'a value holding a marker is not resolved, escaped or not', inner.1, '&lt;&amp;name&gt;<&name>'
big = copies('<>', 3000)
call VOQOut '[<&:big>]', 'big'
call 'check' 'a long value escaped whole', big.1, '['copies('&lt;&gt;', 3000)']'
